/*
 * Shows a message box modally; in a traced run it queues the closing click first, because exec()
 * blocks until the box is done.
 */
#include "BoxTrace.h"

#include <QPushButton>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

int BoxTrace::exec(QMessageBox &box)
{
    if (qEnvironmentVariableIsSet("KIVO_TRACE_UI")) {
        std::fprintf(stderr, "message box: %s: %s\n", box.windowTitle().toUtf8().constData(),
                     box.text().toUtf8().constData());
        std::fflush(stderr);
        // Zero delay fires once exec() spins its event loop; box as context cancels it if
        // destroyed.
        QTimer::singleShot(0, &box, [&box]() {
            QAbstractButton *button = box.defaultButton();
            if (!button && !box.buttons().isEmpty())
                button = box.buttons().first();
            if (button)
                button->click();
            else
                box.reject();
        });
    }
    return box.exec();
}
