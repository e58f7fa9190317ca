// Precompiled for the test programs on Qt widgets: GoogleTest, the standard headers, and the
// Qt headers the screen tests include most. Not QtTest: it reads QT_TESTCASE_BUILDDIR, which
// differs from program to program, so a shared header holding it would never be taken.
#pragma once

#include "tests.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
