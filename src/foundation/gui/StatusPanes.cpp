/*
 * Draws status-bar captions with one red section, and turns a cancel pane into a blinking push
 * button while work runs. splitRedCaption cuts the caption, and paintEvent draws the parts left to
 * right, eliding what does not fit. The cancel panes override the shown text and colour. They save
 * the caption, frame and alignment when the button appears and restore them when it goes. A left
 * press on the button either emits OnButtonClick or opens the terminate menu; any other press
 * emits clicked.
 */
#include "foundation/gui/StatusPanes.h"

#include <QApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QTimer>

namespace quorvex::gui {

namespace {

const QLatin1String kRedOpen("<RED>");
const QLatin1String kRedClose("</RED>");
// The text after the red section is cut to 255 characters. The colour toggles every 500 ms, so a
// full blink takes twice that.
constexpr int kMaxAfterRed = 255;
constexpr int kBlinkMs = 500;

} // namespace

RedCaption splitRedCaption(const QString &caption)
{
    RedCaption parts;
    // Example: "Scanned 4 <RED>2 failed</RED> left" gives before "Scanned 4 ", red "2 failed" and
    // after " left". Only the first "<RED>" counts; later markers stay in after as plain text.
    const qsizetype open = caption.indexOf(kRedOpen);
    if (open < 0) {
        parts.before = caption;
        return parts;
    }
    parts.hasRed = true;
    parts.before = caption.left(open);
    const qsizetype start = open + kRedOpen.size();
    const qsizetype close = caption.indexOf(kRedClose, start);
    // With no closing tag, the rest of the caption is red and after stays empty.
    if (close < 0) {
        parts.red = caption.mid(start);
        return parts;
    }
    parts.red = caption.mid(start, close - start);
    parts.after = caption.mid(close + kRedClose.size(), kMaxAfterRed);
    return parts;
}

TCustomDrawStatusPane::TCustomDrawStatusPane(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
}

void TCustomDrawStatusPane::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void TCustomDrawStatusPane::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QSize TCustomDrawStatusPane::sizeHint() const
{
    const QFontMetrics fm(font());
    // The width is the text plus both frames, the caption offset and 16 pixels of padding; the
    // height is one text line plus both frames and 4 pixels.
    return {fm.horizontalAdvance(shownText()) + 2 * frameWidth() + m_captionOffset + 16,
            fm.height() + 2 * frameWidth() + 4};
}

QColor TCustomDrawStatusPane::shownColor() const
{
    return palette().color(QPalette::WindowText);
}

void TCustomDrawStatusPane::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setFont(font());
    const QRect inner = contentsRect();
    const QFontMetrics fm(font());
    const QString text = shownText();
    // The text line is centred vertically. Left-aligned text starts one pixel past the caption
    // offset, while AlignHCenter centres the whole shown text.
    const int top = inner.top() + (inner.height() - fm.height()) / 2;
    int left = inner.left() + m_captionOffset + 1;
    if (m_alignment & Qt::AlignHCenter)
        left = inner.left() + (inner.width() - fm.horizontalAdvance(text)) / 2;
    const int baseline = top + fm.ascent();

    if (!isEnabled()) {
        // Engraved: a highlight copy one pixel down and right, the grey text over it.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(left + 1, baseline + 1, text);
        painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
        painter.drawText(left, baseline, text);
        return;
    }
    // Each part in what is left of the pane; a text too long for it ends in "…" (the tooltip of
    // the pane's owner can hold it whole).
    const int right = inner.right() - 1;
    auto drawPart = [&](const QString &part, const QColor &color) {
        // Each part is clipped to the space left before right, and left advances by what was
        // drawn. The lambda returns false once a part had to be elided, so nothing is drawn after
        // an ellipsis.
        const QString shown = fm.elidedText(part, Qt::ElideRight, std::max(0, right - left));
        painter.setPen(color);
        painter.drawText(left, baseline, shown);
        left += fm.horizontalAdvance(shown);
        return shown == part;
    };
    const RedCaption parts = splitRedCaption(text);
    // The red part and the text after it are drawn only when the part before them fitted whole.
    if (!drawPart(parts.before, shownColor()) || !parts.hasRed)
        return;
    if (drawPart(parts.red, QColor(Qt::red)))
        drawPart(parts.after, shownColor());
}

TBaseThreadCancelStatusPane::TBaseThreadCancelStatusPane(QWidget *parent)
    : TCustomDrawStatusPane(parent)
    , m_blinkTimer(new QTimer(this))
{
    m_blinkTimer->setInterval(kBlinkMs);
    connect(m_blinkTimer, &QTimer::timeout, this, &TBaseThreadCancelStatusPane::blink);
}

TBaseThreadCancelStatusPane::~TBaseThreadCancelStatusPane()
{
    // The arrow shown over the button must not outlive the pane.
    if (m_cursorSaved)
        QApplication::restoreOverrideCursor();
}

void TBaseThreadCancelStatusPane::setShowButton(bool on)
{
    if (on == m_showButton)
        return;
    if (on) {
        // Caption, frame and alignment are saved before the button look replaces them. m_blinkOn
        // starts true, so the first frame shows the blink colour.
        m_savedCaption = m_caption;
        m_savedFrameStyle = frameStyle();
        m_savedAlignment = m_alignment;
        m_showButton = true;
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        m_alignment = Qt::AlignHCenter;
        m_blinkOn = true;
        m_blinkTimer->start();
    } else {
        m_showButton = false;
        m_blinkTimer->stop();
        m_blinkOn = false;
        setFrameStyle(m_savedFrameStyle);
        m_alignment = m_savedAlignment;
        m_caption = m_savedCaption;
        // Re-enables a pane that a press disabled, and pops the arrow cursor if the mouse is still
        // over the pane.
        setEnabled(true);
        if (m_cursorSaved) {
            QApplication::restoreOverrideCursor();
            m_cursorSaved = false;
        }
    }
    update();
}

void TBaseThreadCancelStatusPane::setCaption(const QString &caption)
{
    // While the pane is a button, a new caption waits for the button to end.
    if (m_showButton)
        m_savedCaption = caption;
    else
        TCustomDrawStatusPane::setCaption(caption);
}

void TBaseThreadCancelStatusPane::blink()
{
    m_blinkOn = !m_blinkOn;
    update();
}

QString TBaseThreadCancelStatusPane::shownText() const
{
    return m_showButton ? QStringLiteral("Cancel") : m_caption;
}

QColor TBaseThreadCancelStatusPane::shownColor() const
{
    // While the pane is a button, the text alternates between the blink colour and the window text
    // colour at each blink step.
    return m_showButton && m_blinkOn ? m_blinkColor : TCustomDrawStatusPane::shownColor();
}

void TBaseThreadCancelStatusPane::enterEvent(QEnterEvent *event)
{
    // Over the button the user sees the arrow, whatever busy cursor the window shows.
    if (m_showButton && !m_cursorSaved) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        m_cursorSaved = true;
    }
    TCustomDrawStatusPane::enterEvent(event);
}

void TBaseThreadCancelStatusPane::leaveEvent(QEvent *event)
{
    if (m_cursorSaved) {
        QApplication::restoreOverrideCursor();
        m_cursorSaved = false;
    }
    TCustomDrawStatusPane::leaveEvent(event);
}

void TBaseThreadCancelStatusPane::hideEvent(QHideEvent *event)
{
    // Hiding resets the frame to raised and re-enables the pane, so a pressed, disabled look does
    // not persist.
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setEnabled(true);
    TCustomDrawStatusPane::hideEvent(event);
}

void TBaseThreadCancelStatusPane::showPressed()
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // repaint() paints at once, so the sunken look is on screen before the signal's handlers or
    // the menu run.
    repaint();
}

TThreadCancelStatusPane::TThreadCancelStatusPane(QWidget *parent)
    : TBaseThreadCancelStatusPane(parent)
{}

void TThreadCancelStatusPane::mousePressEvent(QMouseEvent *event)
{
    // A left press on the button sinks the frame and disables the pane. A disabled widget gets no
    // further mouse presses until setShowButton(false) or a hide re-enables it.
    if (!ShowButton() || event->button() != Qt::LeftButton) {
        Q_EMIT clicked();
        return;
    }
    showPressed();
    setEnabled(false);
    Q_EMIT OnButtonClick();
}

TThreadMenuCancelStatusPane::TThreadMenuCancelStatusPane(QWidget *parent)
    : TBaseThreadCancelStatusPane(parent)
    , m_menu(new QMenu(this))
{
    m_menu->setObjectName(QStringLiteral("DropDownMenu"));
    m_normal = m_menu->addAction(QStringLiteral("Terminate - Normal"));
    m_normal->setObjectName(QStringLiteral("mniTerminateNormal"));
    m_hard = m_menu->addAction(QStringLiteral("Terminate - Hard"));
    m_hard->setObjectName(QStringLiteral("mniTerminateHard"));
    // An entry acts only when its signal has a receiver: it then disables the pane and emits.
    // Otherwise the pane stays as it was.
    connect(m_normal, &QAction::triggered, this, [this] {
        if (isSignalConnected(
                QMetaMethod::fromSignal(&TThreadMenuCancelStatusPane::OnTerminateNormalClick))) {
            setEnabled(false);
            Q_EMIT OnTerminateNormalClick();
        }
    });
    connect(m_hard, &QAction::triggered, this, [this] {
        if (isSignalConnected(QMetaMethod::fromSignal(&TThreadMenuCancelStatusPane::OnTerminateHardClick))) {
            setEnabled(false);
            Q_EMIT OnTerminateHardClick();
        }
    });
}

void TThreadMenuCancelStatusPane::mousePressEvent(QMouseEvent *event)
{
    if (!ShowButton() || event->button() != Qt::LeftButton) {
        Q_EMIT clicked();
        return;
    }
    showPressed();
    // popup() returns at once. The frame stays sunken until the pane is hidden or the button ends.
    m_menu->popup(mapToGlobal(arrowPoint()));
}

void TThreadMenuCancelStatusPane::paintEvent(QPaintEvent *event)
{
    TBaseThreadCancelStatusPane::paintEvent(event);
    if (!ShowButton())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QPoint at = arrowPoint();
    // Draws a small downward triangle, 6 pixels wide and 3 high, in the window text colour, greyed
    // when the pane is disabled.
    painter.drawPolygon(QPolygon({at + QPoint(-3, -2), at + QPoint(3, -2), at + QPoint(0, 1)}));
}

} // namespace quorvex::gui
