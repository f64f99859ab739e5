#pragma once

#include "app/main.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

/// A fresh main window for each test, and its controls found by name.
class WindowFixture : public testing::Test {
protected:
    void SetUp() override { window = std::make_unique<TfrmSwatchhound>(); }

    template <typename T = QWidget> T* Find(const char* name) const
    {
        auto* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << "no control named " << name;
        return child;
    }

    std::unique_ptr<TfrmSwatchhound> window;
};
