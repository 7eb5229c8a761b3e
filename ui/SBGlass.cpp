/*
 * Keeps one tinted label over whichever widget it is attached to. attach moves the label onto the
 * target and filters the target's events, so that its later resizes and shows run fit again; fit
 * takes the size from a second widget. detach leaves the label hidden and without a parent until
 * the next attach.
 */
#include "SBGlass.h"

#include <QColor>
#include <QEvent>
#include <QLabel>

SBGlass::SBGlass(QObject *parent)
    : QObject(parent), pane(new QLabel)
{
    pane->setMouseTracking(true);
    pane->installEventFilter(this);
}

SBGlass::~SBGlass()
{
    pane->deleteLater();
}

void SBGlass::attach(QWidget *newTarget, QWidget *newSizeSource, bool withOffset)
{
    detach();
    pane->setParent(newTarget);
    target = newTarget;
    sizeSource = newSizeSource;
    offset = withOffset;
    if (newTarget)
        newTarget->installEventFilter(this);
    // setParent hides a widget, so the pane needs an explicit show.
    pane->show();
    fit();
}

void SBGlass::detach()
{
    if (QWidget *parent = pane->parentWidget()) {
        parent->removeEventFilter(this);
        pane->hide();
        pane->setParent(nullptr);
    }
}

void SBGlass::setColor(const QString &colorName)
{
    QColor colour(colorName);
    if (colour.isValid())
        colour.setAlpha(140);
    // HexArgb writes the alpha in front: red with alpha 140 becomes #8cff0000.
    pane->setStyleSheet(QStringLiteral("background-color: %1;").arg(colour.name(QColor::HexArgb)));
}

void SBGlass::fit()
{
    if (sizeSource)
        pane->resize(sizeSource->size());
    if (offset)
        pane->move(12, 12);
}

bool SBGlass::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == pane) {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::HoverMove)
            event->ignore();
        return false;
    }
    if (watched == target) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            fit();
            return true;
        }
        if (pane->isEnabled())
            pane->setFocus(Qt::OtherFocusReason);
        event->accept();
        return false;
    }
    return QObject::eventFilter(watched, event);
}
