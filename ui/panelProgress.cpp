/*
 * Builds a child widget whose opacity is driven by a repeating timer, so that it appears gradually
 * over whatever lies beneath. The constructor creates the widget tree, the animation, the opacity
 * effect and the timer once; start and stop then only switch them on and off, and the same panel
 * can be run many times. Each timer tick raises the opacity by a step that depends on the current
 * value and on whether a title is set. The panel neither ends a run by itself nor acts on a
 * cancel: it emits Cancel, and its owner has to call stop.
 */
#include "panelProgress.h"

#include "Translator.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

// Holds plain pointers for access only. Every widget and layout here gets a Qt parent, so deleting
// the Form frees none of them.
struct panelProgress::Form
{
    QVBoxLayout *verticalLayout = nullptr;
    QFrame *top = nullptr;
    QFrame *frameButton = nullptr;
    QHBoxLayout *horizontalLayout_4 = nullptr;
    QLabel *labelTitle = nullptr;
    QFrame *frameProgress = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QLabel *labelGif = nullptr;
    QFrame *frameCancel = nullptr;
    QHBoxLayout *horizontalLayout_6 = nullptr;
    QPushButton *btnCancel = nullptr;
    QFrame *bottom = nullptr;

    void setupUi(QWidget *panel)
    {
        if (panel->objectName().isEmpty())
            panel->setObjectName(QStringLiteral("panelProgress"));
        panel->resize(501, 464);
        // The selector matches by object name; renaming the panel later would drop its transparent
        // background. The gradient rules in setLook depend on the names "top" and "bottom" in the
        // same way.
        panel->setStyleSheet(QStringLiteral("QWidget#panelProgress {background: transparent;}"));
        verticalLayout = new QVBoxLayout(panel);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        auto gradientFrame = [panel](const char *name) {
            auto *frame = new QFrame(panel);
            frame->setObjectName(QString::fromLatin1(name));
            frame->setFrameShape(QFrame::NoFrame);
            frame->setFrameShadow(QFrame::Raised);
            return frame;
        };
        auto bandFrame = [panel](const char *name) {
            auto *frame = new QFrame(panel);
            frame->setObjectName(QString::fromLatin1(name));
            // Fixed vertically, so a band keeps the height of its contents and spare height goes
            // to the gradient frames.
            frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            frame->setAutoFillBackground(false);
            frame->setFrameShape(QFrame::NoFrame);
            return frame;
        };

        top = gradientFrame("top");
        frameButton = bandFrame("frameButton");
        horizontalLayout_4 = new QHBoxLayout(frameButton);
        horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
        horizontalLayout_4->setContentsMargins(0, 0, 0, 3);
        labelTitle = new QLabel(frameButton);
        labelTitle->setObjectName(QStringLiteral("labelTitle"));
        labelTitle->setAlignment(Qt::AlignCenter);
        horizontalLayout_4->addWidget(labelTitle);

        frameProgress = bandFrame("frameProgress");
        horizontalLayout_2 = new QHBoxLayout(frameProgress);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        horizontalLayout_2->setSpacing(0);
        horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
        // Equal expanding spacers on both sides keep the animation centred at any panel width.
        horizontalLayout_2->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
        labelGif = new QLabel(frameProgress);
        labelGif->setObjectName(QStringLiteral("labelGif"));
        horizontalLayout_2->addWidget(labelGif);
        horizontalLayout_2->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));

        frameCancel = bandFrame("frameCancel");
        horizontalLayout_6 = new QHBoxLayout(frameCancel);
        horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
        horizontalLayout_6->setContentsMargins(0, 0, 0, 3);
        horizontalLayout_6->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        btnCancel = new QPushButton(frameCancel);
        btnCancel->setObjectName(QStringLiteral("btnCancel"));
        btnCancel->setText(QStringLiteral("Cancel"));
        horizontalLayout_6->addWidget(btnCancel);
        horizontalLayout_6->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

        bottom = gradientFrame("bottom");

        // The gradients share the height left by the bands 3 to 4, which puts the bands slightly
        // above the middle: 350 spare pixels give 150 above and 200 below.
        verticalLayout->addWidget(top, 3);
        verticalLayout->addWidget(frameButton, 0);
        verticalLayout->addWidget(frameProgress, 1);
        verticalLayout->addWidget(frameCancel, 0);
        verticalLayout->addWidget(bottom, 4);
    }
};

panelProgress::panelProgress(QWidget *parent)
    : QWidget(parent), form(new Form)
{
    form->setupUi(this);
    // The English caption set in setupUi serves as the lookup key for the translation.
    form->btnCancel->setText(Translator::translate(form->btnCancel->text()));
    animation = new QMovie(QStringLiteral(":img/img/progress.gif"), QByteArray(), this);
    form->labelGif->setMovie(animation);
    ShowCancel(false);
    connect(form->btnCancel, SIGNAL(clicked()), this, SLOT(cancelClicked()));
    effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    fadeTimer = new QTimer(this);
    connect(fadeTimer, SIGNAL(timeout()), this, SLOT(updateTimeout()));
    running = false;
    hasText = false;
    setLook(true);
}

// Only the Form needs deleting; the animation, effect, timer and widgets go with the panel as its
// children.
panelProgress::~panelProgress()
{
    delete form;
}

qreal panelProgress::opacity() const
{
    return effect->opacity();
}

void panelProgress::ShowCancel(bool show)
{
    form->frameCancel->setVisible(show);
}

void panelProgress::SetLabelText(const QString &text)
{
    form->labelTitle->setText(text);
    hasText = !text.isEmpty();
}

// Slots connected directly to Cancel run before the button is hidden, so a ShowCancel(true) made
// in one of them is undone here.
void panelProgress::cancelClicked()
{
    emit Cancel();
    ShowCancel(false);
}

void panelProgress::setLook(bool light)
{
    const QString colour = light ? QStringLiteral("#ffffff") : QStringLiteral("#dcdcdc");
    // QLabel derives from QFrame, so this rule also colours the labels inside a band, but not the
    // push button.
    const QString band = QStringLiteral("QFrame {background-color: %1}").arg(colour);
    form->frameButton->setStyleSheet(band);
    form->frameProgress->setStyleSheet(band);
    form->frameCancel->setStyleSheet(band);
    if (light) {
        form->top->setStyleSheet(QStringLiteral(
            "QFrame#top {background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
            "stop:0 rgba(254, 254, 254, 0), stop:0.8 rgba(255, 255, 255, 1), stop:1 rgba(255, 255, 255, 255));}"));
        form->bottom->setStyleSheet(QStringLiteral(
            "QFrame#bottom {background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
            "stop:0 rgba(255, 255, 255, 255), stop:0.2 rgba(255, 255, 255, 1), stop:1 rgba(254, 254, 254, 0));}"));
    } else {
        form->top->setStyleSheet(QStringLiteral(
            "QFrame#top {background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
            "stop:0 rgba(254, 254, 254, %1), stop:0.8 rgba(220, 220, 220, 1), stop:1 rgba(220, 220, 220, 255));}")
                                     .arg(0));
        form->bottom->setStyleSheet(QStringLiteral(
            "QFrame#bottom {background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
            "stop:0 rgba(220, 220, 220, 255), stop:0.2 rgba(220, 220, 220, 1), stop:1 rgba(254, 254, 254, %1));}")
                                        .arg(0));
    }
}

void panelProgress::start()
{
    // A repeated start must not throw a visible panel back to 0.05.
    if (running)
        return;
    running = true;
    show();
    animation->start();
    // The effect keeps its opacity from the previous run, so each run has to reset it.
    effect->setOpacity(0.05);
    fadeTimer->start(7);
}

// Works without a preceding start and hides the panel in any case. Title and Cancel button keep
// their state for the next run.
void panelProgress::stop()
{
    running = false;
    animation->stop();
    fadeTimer->stop();
    hide();
}

void panelProgress::updateTimeout()
{
    if (!running)
        return;
    const qreal o = effect->opacity();
    qreal step = 0.005;
    // Quick up to 0.6, then slow. With a title, 0.05 reaches 0.61 in 7 ticks, about 50 ms; without
    // one it takes 28, about 200 ms. The remaining 0.39 needs some 78 ticks of 0.005.
    if (o < 0.6)
        step = hasText ? 0.08 : 0.02;
    // The effect limits its opacity to 1, so ticks after the fade is complete change nothing; the
    // timer runs until stop.
    effect->setOpacity(o + step);
}
