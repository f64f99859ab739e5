"""The real program as a screen reader meets it: its tree read through the accessibility bus
(at-spi) with pyatspi, as a table of role and name, and a link of the helper panel pressed
through its accessible action."""

import os
import sys
import unittest

from controls import DEFAULT_TEMPLATE
from x11session import X11Session

EXE = None

HELPER_LINKS = ["%rd", "%gd", "%bd", "%r", "%g", "%b", "%R", "%G", "%B", "(%rd, %gd, %bd)",
                "#%r%g%b", "#%R%G%B"]

# What a reader must find on the window, each with the name a sighted user reads beside it.
EXPECTED = [
    ("push button", "終了(X)"),
    ("push button", "..."),
    ("push button", "リストのクリア"),
    ("label", "書式"),
    ("text", "書式"),
    ("list", "キャプチャ情報"),
    ("image", "ポインタ周辺の拡大表示"),
    ("image", "ポインタ位置の色"),
    *[("link", target) for target in HELPER_LINKS],
    ("link", "使い方の説明"),
]

# Roles that only hold other objects; a reader passes over them when they have no name.
CONTAINERS = {"application", "filler", "panel", "frame"}


class ScreenReaderTest(unittest.TestCase):
    def start(self):
        session = X11Session()
        self.addCleanup(session.close)
        session.start_accessibility()
        errors = open(os.path.join(session.tmp, "stderr"), "w+")
        self.addCleanup(errors.close)
        process, window = session.start_program(EXE, stderr=errors)
        # Ended as a reader ends it, through the exit button's action; the sanitizer build's
        # leak check speaks through the exit status.
        def exit_through_the_exit_button():
            self.assertTrue(session.accessible("act", process.pid, "push button", "終了(X)",
                                               "Press"), "the exit button's Press action ran")
            code = process.wait(timeout=30)
            errors.seek(0)
            self.assertEqual(code, 0, f"the program's exit status; standard error:\n"
                             f"{errors.read()}")
        self.addCleanup(exit_through_the_exit_button)
        return session, process

    @staticmethod
    def tree(session, process, what):
        """The program's tree once it holds `what`, a predicate on its rows."""
        def ready():
            rows = session.accessible("tree", process.pid)
            return rows if rows and what(rows) else None
        return session.wait_for(ready, "the program's accessibility tree", timeout=30)

    @staticmethod
    def find(rows, role, name):
        return next((row for row in rows if row["role"] == role and row["name"] == name), None)

    def test_every_control_a_reader_stops_at_has_its_name(self):
        session, process = self.start()
        rows = self.tree(session, process, lambda rows: self.find(rows, "push button", "終了(X)"))
        # The compact window hides the helper panel, and a reader finds none of its links.
        showing_links = [row["name"] for row in rows if row["showing"] and row["role"] == "link"
                         and row["name"] in HELPER_LINKS]
        self.assertEqual(showing_links, [], "the compact window's hidden helper links")
        # At full width every control is there.
        self.assertTrue(session.accessible("act", process.pid, "push button", "...", "Press"),
                        "the ... button's Press action ran")
        rows = self.tree(session, process, lambda rows: any(
            row["showing"] and row["role"] == "link" and row["name"] == HELPER_LINKS[0]
            for row in rows))
        shown = [row for row in rows if row["showing"]]
        table = {(row["role"], row["name"]) for row in shown}
        missing = [entry for entry in EXPECTED if entry not in table]
        self.assertEqual(missing, [], "controls a reader cannot find by role and name; the "
                         "tree has:\n" + "\n".join(f"{'  ' * row['depth']}[{row['role']}] "
                                                   f"{row['name']!r}" for row in shown))
        unnamed = [(row["role"], row["description"]) for row in shown
                   if row["role"] not in CONTAINERS and not row["name"]]
        self.assertEqual(unnamed, [], "controls a reader would announce without a name")
        for target in HELPER_LINKS:
            link = self.find(shown, "link", target)
            self.assertEqual(link["description"], target, f"the link {target}'s target")
            self.assertIn("Press", link["actions"], f"the link {target} can be pressed")
        manual = self.find(shown, "link", "使い方の説明")
        self.assertTrue(manual["description"].endswith(("manual.html", "#manual")),
                        f"the manual link's target: {manual['description']!r}")
        self.assertIn("Press", manual["actions"], "the manual link can be pressed")

    def test_pressing_a_helper_link_appends_its_target_to_the_template(self):
        session, process = self.start()
        rows = self.tree(session, process, lambda rows: self.find(rows, "push button", "終了(X)"))
        self.assertIsNotNone(self.find(rows, "link", "%R"), "the helper panel's link %R")
        field = self.find(rows, "text", "書式")
        self.assertIsNotNone(field, "the format field is named 書式")
        self.assertEqual(field["text"], DEFAULT_TEMPLATE)
        self.assertTrue(session.accessible("act", process.pid, "link", "%R", "Press"),
                        "the link %R's Press action ran")
        template = DEFAULT_TEMPLATE + "%R"
        self.tree(session, process,
                  lambda rows: self.find(rows, "text", "書式")["text"] == template)

        # The template is in use, not only shown: the live label ends with the red channel in
        # upper-case hexadecimal, the same two digits as its "%R%G%B" part.
        def live_label(rows):
            label = next((row["name"] for row in rows if row["role"] == "label"
                          and row["name"].startswith("RGB = ")), "")
            parts = label.split(" / ")
            return len(parts) == 3 and parts[2].endswith(parts[1][:2])
        self.tree(session, process, live_label)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
