// The memory and start-up floor: an empty Qt Widgets window showing one Japanese label, with an
// idle 300 ms timer. Whatever the program holds above this, it holds for its own work.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(268, 160);
    auto* label = new QLabel(QStringLiteral("キャプチャに利用できる文字列"), &window);
    label->move(14, 111);
    QTimer idle;
    QObject::connect(&idle, &QTimer::timeout, &window, [] {});
    idle.start(300);
    window.show();
    return QApplication::exec();
}
