// The one QApplication a widget test needs, made on first use and kept for
// the life of the process (each test case runs in a process of its own).
#pragma once

#include <QApplication>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>

// Readable QStrings in test messages and failed expectations.
inline std::ostream &operator<<(std::ostream &out, const QString &text) { return out << text.toStdString(); }
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace quillfen::testing {

inline QApplication &Application() {
    static int argc = 1;
    static char name[] = "quillfen-shell-test";
    static char *argv[] = {name, nullptr};
    static QApplication *application = new QApplication(argc, argv);
    return *application;
}

// For a test program all of whose tests draw (fonts and widgets need the
// application): registered with ::testing::AddGlobalTestEnvironment, it makes
// the application before the first test.
class ApplicationForEveryTest : public ::testing::Environment {
public:
    void SetUp() override { Application(); }
};

}  // namespace quillfen::testing
