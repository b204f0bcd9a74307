/*
 * Keeps one wait window for the whole process in a module-level pointer. ShowWait builds the
 * window, or only updates its texts if one already exists; the static setters reach it through
 * shownForm, and HideWait destroys it and re-enables the windows it disabled. Cancellation is a
 * module flag, set by the Cancel button or by a close request and read through Cancelled(). The
 * flag is reset only when a new window is built. A timer-driven widget above the texts paints a
 * sheet moving from a folder to a bin or to a second folder. ShowWait must come before SetDetail,
 * SetProgress and SetNote, which throw otherwise.
 */
#include "foundation/gui/WaitForm.h"

#include "foundation/LogZul.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace quorvex::gui {

// A small animation of our own: sheets moving from a folder to a bin (delete) or to a second
// folder (copy), driven by a timer while the window is shown.
class WaitAnimation : public QWidget
{
public:
    // kind picks the right-hand picture in paintEvent: kAnimationCopy draws a second folder, and
    // any other value draws a bin. The timer has this widget as its Qt parent, so it is deleted
    // with it.
    WaitAnimation(int kind, QWidget *parent)
        : QWidget(parent)
        , m_kind(kind)
        , m_timer(new QTimer(this))
    {
        setFixedSize(272, 60);
        m_timer->setInterval(80);
        connect(m_timer, &QTimer::timeout, this, [this] {
            // Each tick advances the frame and wraps from 23 back to 0, so one flight of the sheet
            // takes 24 × 80 ms, which is 1.92 s.
            m_frame = (m_frame + 1) % kFrames;
            update();
        });
    }
    void start() { m_timer->start(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor folder(230, 190, 80), edge(120, 90, 20);
        drawFolder(p, QRect(8, 18, 48, 34), folder, edge);
        if (m_kind == kAnimationCopy)
            drawFolder(p, QRect(width() - 56, 18, 48, 34), folder, edge);
        else
            drawBin(p, QRect(width() - 48, 14, 36, 40));
        // The sheet flies on an arc from the left to the right.
        const double t = double(m_frame) / (kFrames - 1);
        // t runs from 0 at frame 0 to 1 at frame 23, so x moves from 40 to width() - 60; at the
        // fixed width of 272 that is 40 to 212.
        const int x = 40 + int(t * (width() - 100));
        // 4·t·(1−t) peaks at 1 when t is 0.5, lifting the sheet by up to 16 pixels. y is 20 at
        // both ends and 5 at frames 11 and 12, where t is nearest 0.5 and the product 0.998
        // truncates to 15.
        const int y = 20 - int(16 * 4 * t * (1 - t));
        p.setPen(QColor(90, 90, 90));
        p.setBrush(Qt::white);
        p.drawRect(QRect(x, y + 10, 18, 22));
        for (int line = 0; line < 3; ++line)
            p.drawLine(x + 3, y + 16 + 5 * line, x + 15, y + 16 + 5 * line);
    }

private:
    static void drawFolder(QPainter &p, const QRect &r, const QColor &fill, const QColor &edge)
    {
        p.setPen(edge);
        p.setBrush(fill);
        // The tab is a strip one third of the folder's width, starting 5 pixels above the body;
        // its 6-pixel height makes it end on the body's top edge.
        p.drawRect(QRect(r.left(), r.top() - 5, r.width() / 3, 6));
        p.drawRect(r);
    }
    static void drawBin(QPainter &p, const QRect &r)
    {
        p.setPen(QColor(60, 60, 60));
        p.setBrush(QColor(200, 200, 210));
        // The lid is 4 pixels wider than the body and 5 pixels high. The body starts 6 pixels
        // lower, which leaves a one-pixel gap between them.
        p.drawRect(QRect(r.left() - 2, r.top(), r.width() + 4, 5));
        p.drawRect(QRect(r.left(), r.top() + 6, r.width(), r.height() - 6));
        // Draws three vertical ribs at a quarter, a half and three quarters of the bin's width.
        for (int i = 1; i < 4; ++i)
            p.drawLine(r.left() + i * r.width() / 4, r.top() + 10, r.left() + i * r.width() / 4,
                       r.bottom() - 4);
    }

    static constexpr int kFrames = 24;
    int m_kind;
    int m_frame = 0;
    QTimer *m_timer;
};

namespace {

// The single window, or null whenever none is shown. HideWait's reset destroys it.
std::unique_ptr<TZulWaitAVIForm> s_form;
// Set by cancelClicked and cleared only when ShowWait builds a new window, so it can still be read
// after HideWait.
bool s_cancelled = false;

// Throws rather than returning null, so SetDetail, SetProgress and SetNote fail loudly when called
// before ShowWait.
TZulWaitAVIForm &shownForm()
{
    if (!s_form)
        throw EErrorMessageException(QStringLiteral("WaitAVIForm must be shown first"));
    return *s_form;
}

} // namespace

// A private tag type: only the class's own members can name it, so only they can supply the
// constructor's second argument.
struct TZulWaitAVIForm::Only
{};

// The window is made with no Qt parent, so it is a top-level dialog kept on top. The owner is used
// only for centring and for re-activation in HideWait. Because it is held as a QPointer, it turns
// null if that window is deleted in the meantime.
TZulWaitAVIForm::TZulWaitAVIForm(QWidget *owner, const Only &)
    : TZulBaseForm(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("ZulWaitAVIForm"));
    setCursor(Qt::BusyCursor);
    auto *layout = new QVBoxLayout(this);
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("lblHeading"));
    QFont bold = m_heading->font();
    bold.setBold(true);
    m_heading->setFont(bold);
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("lblDetail"));
    // The fixed width gives SetDetail's eliding a known width to cut to, and it stops long texts
    // from widening the window.
    m_detail->setFixedWidth(272);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("lblNote"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    // The rest of the window shows a busy cursor; the arrow marks the button as still clickable.
    m_cancel->setCursor(Qt::ArrowCursor);
    m_cancel->setFixedWidth(75);
    connect(m_cancel, &QPushButton::clicked, this, &TZulWaitAVIForm::cancelClicked);
    layout->addWidget(m_heading);
    layout->addWidget(m_detail);
    layout->addWidget(m_progress);
    layout->addWidget(m_note);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    // SetFixedSize makes the window follow the layout's size hint, so it resizes as texts change
    // or the progress bar is hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TZulWaitAVIForm::~TZulWaitAVIForm() = default;

TZulWaitAVIForm *TZulWaitAVIForm::instance()
{
    return s_form.get();
}

void TZulWaitAVIForm::setTexts(const WaitOptions &options)
{
    setWindowTitle(options.caption);
    m_heading->setText(options.heading);
    m_detail->setText(options.detail);
    m_note->setText(options.note);
}

void TZulWaitAVIForm::ShowWait(const WaitOptions &options)
{
    // A second ShowWait while a window is shown changes only the caption and texts. The callback,
    // cancel state, animation and disabled windows stay as first set, and the cancel flag is not
    // reset.
    if (s_form) {
        s_form->setTexts(options);
        return;
    }
    s_cancelled = false;
    // A window half made (a failure below) is not left behind.
    auto unmade = qScopeGuard([] { HideWait(); });
    // The window active at this moment becomes the owner. It may be null, and then the window is
    // not centred.
    s_form = std::make_unique<TZulWaitAVIForm>(QApplication::activeWindow(), Only{});
    TZulWaitAVIForm &form = *s_form;
    form.setTexts(options);
    form.m_onCancel = options.onCancel;
    form.m_cancelTarget = options.cancelTarget;
    // Records whether a target was given at all, so that cancelClicked can tell a target deleted
    // later (a null QPointer with m_hasTarget set) from having no target.
    form.m_hasTarget = !options.cancelTarget.isNull();
    form.m_cancel->setEnabled(options.cancelEnabled);
    // Removes the title bar's close button when cancelling is not allowed; closeEvent ignores
    // close requests in any case.
    form.setWindowFlag(Qt::WindowCloseButtonHint, options.cancelEnabled);
    form.m_animationNumber = options.animation;
    form.m_animation = new WaitAnimation(options.animation, &form);
    form.m_animation->setObjectName(QStringLiteral("Animate"));
    // Inserted at index 0 so that the animation sits above the heading.
    static_cast<QVBoxLayout *>(form.layout())->insertWidget(0, form.m_animation, 0, Qt::AlignHCenter);
    form.m_progress->setVisible(options.progressVisible);
    if (options.disableOthers) {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            // Only windows this call actually disables are recorded, so HideWait does not enable
            // windows that were already disabled or hidden beforehand.
            if (window != &form && window->isWindow() && window->isEnabled() && window->isVisible()) {
                window->setEnabled(false);
                form.m_disabled.emplace_back(window);
            }
        }
    }
    // The size is settled first; centring with the size from before the texts were set would place
    // the window off-centre.
    form.adjustSize();
    if (form.m_owner) {
        QRect frame(QPoint(), form.size());
        frame.moveCenter(form.m_owner->frameGeometry().center());
        form.move(frame.topLeft());
    }
    form.show();
    form.m_animation->start();
    // Dismissed only after show succeeded, so any exception before this point tears the half-built
    // window down through HideWait.
    unmade.dismiss();
}

void TZulWaitAVIForm::HideWait()
{
    if (!s_form)
        return;
    // s_form is emptied first, so instance() and a re-entrant HideWait see no window while this
    // one is being taken down.
    std::unique_ptr<TZulWaitAVIForm> form = std::move(s_form);
    // The owner is raised and activated before the dialog goes away, so focus returns to it rather
    // than to another window.
    if (form->m_owner) {
        form->m_owner->raise();
        form->m_owner->activateWindow();
    }
    // The list lives inside the window, so it is moved out before the window is destroyed.
    // QPointer then skips any window deleted in the meantime.
    const std::vector<QPointer<QWidget>> disabled = std::move(form->m_disabled);
    form.reset();
    for (const QPointer<QWidget> &window : disabled)
        if (window)
            window->setEnabled(true);
}

bool TZulWaitAVIForm::Cancelled()
{
    return s_cancelled;
}

void TZulWaitAVIForm::SetDetail(const QString &text, bool shorten)
{
    TZulWaitAVIForm &form = shownForm();
    // Eliding in the middle keeps both the start and the end of a long text within the label's
    // fixed 272 pixels.
    const QString shown =
        shorten ? form.m_detail->fontMetrics().elidedText(text, Qt::ElideMiddle, form.m_detail->width())
                : text;
    form.m_detail->setText(shown);
    // repaint paints at once, while update would wait until the event loop runs again.
    form.m_detail->repaint();
}

void TZulWaitAVIForm::SetProgress(int position)
{
    // Positions are read against the 0–100 range set in the constructor.
    shownForm().m_progress->setValue(position);
}

void TZulWaitAVIForm::SetNote(const QString &text)
{
    TZulWaitAVIForm &form = shownForm();
    form.m_note->setText(text);
    form.m_note->repaint();
}

void TZulWaitAVIForm::cancelClicked()
{
    s_cancelled = true;
    // Disabling the button after the first click means the callback runs at most once per window,
    // and closeEvent stops forwarding close requests.
    m_cancel->setEnabled(false);
    m_note->setText(QStringLiteral("Process cancelled, may take several minutes..."));
    m_note->repaint();
    // A callback whose object is gone is not called.
    if (m_onCancel && (!m_hasTarget || m_cancelTarget))
        m_onCancel();
}

void TZulWaitAVIForm::closeEvent(QCloseEvent *event)
{
    // The window is never closed by the user: closing it asks to cancel.
    event->ignore();
    // Forwards a close request only while Cancel is enabled; after a click, or with cancelEnabled
    // false, closing does nothing.
    if (m_cancel->isEnabled())
        m_cancel->click();
}

void TZulWaitAVIForm::keyPressEvent(QKeyEvent *event)
{
    // Esc would hide a dialog that only HideWait may end.
    if (event->key() == Qt::Key_Escape)
        return;
    // Every key other than Esc keeps the base form's handling.
    TZulBaseForm::keyPressEvent(event);
}

} // namespace quorvex::gui
