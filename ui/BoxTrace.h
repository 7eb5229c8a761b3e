#pragma once

class QMessageBox;

// Runs a message box modally. With KIVO_TRACE_UI set (tests only) the box is
// also written to stderr and closed as soon as it shows, as if its default
// button had been pressed, so that a headless test can see it.
class BoxTrace
{
public:
    static int exec(QMessageBox &box);
};
