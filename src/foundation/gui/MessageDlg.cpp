/*
 * Builds and runs the program's message boxes. TZulMsgDialog lays out an icon, the plain-text
 * message, a fixed-order row of equal-width buttons and an optional save-response box, and returns
 * the modal result of the button pressed. The clock, sound player and shown hook are process-wide
 * function objects that setClock, setSoundPlayer and setShownHook replace. run reads the clock to
 * set a deadline, which tick counts down every 100 ms until the dialog ends with mrIgnore.
 * ZulMessageDlg first looks up an answer saved under the dialog title and shows the dialog only
 * when none is stored, saving the result when the box is ticked.
 */
#include "foundation/gui/MessageDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace quorvex::gui {

namespace {

// Milliseconds since the first call: the static timer starts once, so only differences between
// readings carry meaning.
qint64 monotonicMs()
{
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

std::function<qint64()> &clockFn()
{
    // This is the default clock. setClock replaces it, and passing a null clock puts it back.
    static std::function<qint64()> fn = monotonicMs;
    return fn;
}

std::function<void(TMsgDlgType)> &soundFn()
{
    // Linux has no per-event system sounds: every type gets the system's beep, custom too.
    static std::function<void(TMsgDlgType)> fn = [](TMsgDlgType) { QApplication::beep(); };
    return fn;
}

std::function<void(TZulMsgDialog &)> &shownHook()
{
    // Empty until setShownHook sets one; showEvent tests it before any call.
    static std::function<void(TZulMsgDialog &)> fn;
    return fn;
}

QStyle::StandardPixmap iconOf(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning:
        return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError:
        return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtInformation:
        return QStyle::SP_MessageBoxInformation;
    case TMsgDlgType::mtConfirmation:
        return QStyle::SP_MessageBoxQuestion;
    case TMsgDlgType::mtCustom:
        break;
    }
    // mtCustom ends here, but the constructor shows no icon for that type.
    return QStyle::SP_CustomBase;
}

QString countdownCaption(const QString &caption, int seconds)
{
    return QStringLiteral("%1, time remaining: %2").arg(caption).arg(seconds);
}

// Twenty-five dashes that frame each part of the copyText output.
const QString kSeparator = QString(25, QLatin1Char('-'));

} // namespace

QString applicationTitle()
{
    // An empty display name falls back to the fixed default title.
    const QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QStringLiteral("Quorvex") : title;
}

// A zero or negative timeout means no countdown. An empty caption becomes applicationTitle, which
// both the window title and copyText use.
TZulMsgDialog::TZulMsgDialog(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons, int focusedButton,
                             const QString &caption, int timeoutMs, bool withSaveBox, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_text(text)
    , m_caption(caption.isEmpty() ? applicationTitle() : caption)
    , m_type(type)
    , m_timeoutMs(timeoutMs > 0 ? timeoutMs : 0)
    , m_focused(focusedButton)
{
    setObjectName(QStringLiteral("TZulMsgDialog"));
    setFont(QApplication::font("QMessageBox"));
    // With a timeout of 5000 ms the first title ends in "time remaining: 5"; integer division
    // turns 1500 ms into 1.
    setWindowTitle(m_timeoutMs > 0 ? countdownCaption(m_caption, m_timeoutMs / 1000) : m_caption);

    auto *outer = new QVBoxLayout(this);
    auto *body = new QHBoxLayout;
    body->setSpacing(12);
    if (type != TMsgDlgType::mtCustom) {
        auto *icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("Image"));
        icon->setPixmap(style()->standardIcon(iconOf(type), nullptr, this).pixmap(32, 32));
        icon->setFixedSize(32, 32);
        body->addWidget(icon, 0, Qt::AlignTop);
    }
    auto *message = new QLabel(text, this);
    message->setObjectName(QStringLiteral("Message"));
    message->setWordWrap(true);
    // The message is plain text, so markup shows as typed. The width bounds make long text wrap
    // between 220 and 480 pixels.
    message->setTextFormat(Qt::PlainText);
    message->setMinimumWidth(220);
    message->setMaximumWidth(480);
    body->addWidget(message, 1);
    outer->addLayout(body);
    outer->addSpacing(8);

    // The order of the buttons is fixed, whatever the caller's order of the set.
    const struct
    {
        TMsgDlgBtn which;
        TModalResult result;
        const char *caption;
    } kinds[] = {
        {mbYes, mrYes, "&Yes"},
        {mbNo, mrNo, "&No"},
        {mbOK, mrOk, "OK"},
        {mbCancel, mrCancel, "Cancel"},
        {mbAbort, mrAbort, "&Abort"},
        {mbRetry, mrRetry, "&Retry"},
        {mbIgnore, mrIgnore, "&Ignore"},
        {mbAll, mrAll, "&All"},
        {mbNoToAll, mrNoToAll, "N&o to All"},
        {mbYesToAll, mrYesToAll, "Yes to &All"},
        {mbHelp, mrNone, "&Help"},
    };
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // Buttons are added in table order, so mbNo|mbYes still gives Yes then No. addButton appends
    // to m_buttons, so back() is the new button.
    for (const auto &kind : kinds) {
        if (buttons.testFlag(kind.which)) {
            addButton(kind.which, kind.result, QString::fromLatin1(kind.caption));
            row->addWidget(m_buttons.back());
        }
    }
    row->addStretch(1);
    // Every button gets the same width: at least 75 pixels, or the widest size hint. For example,
    // hints of 60 and 90 give every button 90.
    int widest = 75;
    for (QPushButton *b : m_buttons)
        widest = std::max(widest, b->sizeHint().width());
    for (QPushButton *b : m_buttons)
        b->setFixedWidth(widest);
    outer->addLayout(row);

    // Esc presses Cancel if it is present, otherwise No, otherwise OK. When none of these exists,
    // Esc does nothing.
    m_escapeButton = button(mrCancel);
    if (!m_escapeButton)
        m_escapeButton = button(mrNo);
    if (!m_escapeButton)
        m_escapeButton = button(mrOk);

    if (withSaveBox) {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        outer->addWidget(line);
        m_saveBox = new QCheckBox(QString::fromLatin1(kSaveResponseCaption), this);
        m_saveBox->setObjectName(QStringLiteral("SaveResponse"));
        outer->addWidget(m_saveBox);
    }
    // The fixed size constraint holds the dialog at its layout's size hint.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // The timer exists only with a timeout. run starts it and stops it after exec.
    if (m_timeoutMs > 0) {
        m_countdown = new QTimer(this);
        m_countdown->setInterval(100);
        connect(m_countdown, &QTimer::timeout, this, &TZulMsgDialog::tick);
    }
}

TZulMsgDialog::~TZulMsgDialog() = default;

void TZulMsgDialog::addButton(TMsgDlgBtn which, TModalResult result, const QString &caption)
{
    auto *b = new QPushButton(caption, this);
    // Auto-default is off, so only the button that showEvent marks as default takes Enter.
    b->setAutoDefault(false);
    m_buttons.push_back(b);
    // m_results stays parallel to m_buttons, and button() relies on the two sharing indexes.
    m_results.push_back(result);
    if (which == mbHelp) {
        // There is no help file in this program: the button stays without a topic to open.
        b->setObjectName(QStringLiteral("Help"));
        return;
    }
    // Every button except Help closes the dialog with its own modal result.
    connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
}

QPushButton *TZulMsgDialog::button(TModalResult result) const
{
    // mrNone never matches, so button() never returns the Help button.
    for (size_t i = 0; i < m_buttons.size(); ++i)
        if (m_results[i] == result && result != mrNone)
            return m_buttons[i];
    return nullptr;
}

bool TZulMsgDialog::saveResponseChecked() const
{
    return m_saveBox && m_saveBox->isChecked();
}

QString TZulMsgDialog::copyText() const
{
    // Lines end in CRLF. Each button text, ampersands included, is followed by two spaces.
    const QLatin1String crlf("\r\n");
    QString buttonLine;
    for (const QPushButton *b : m_buttons)
        buttonLine += b->text() + QLatin1String("  ");
    return kSeparator + crlf + m_caption + crlf + kSeparator + crlf + m_text + crlf + kSeparator + crlf +
           buttonLine + crlf + kSeparator + crlf;
}

void TZulMsgDialog::setClock(std::function<qint64()> clock)
{
    clockFn() = clock ? std::move(clock) : monotonicMs;
}

void TZulMsgDialog::setSoundPlayer(std::function<void(TMsgDlgType)> player)
{
    soundFn() = player ? std::move(player) : [](TMsgDlgType) { QApplication::beep(); };
}

void TZulMsgDialog::setShownHook(std::function<void(TZulMsgDialog &)> hook)
{
    shownHook() = std::move(hook);
}

void TZulMsgDialog::playSound(TMsgDlgType type)
{
    soundFn()(type);
}

int TZulMsgDialog::run()
{
    // The deadline is absolute on the current clock function, and tick compares against that same
    // clock.
    if (m_timeoutMs > 0) {
        m_deadline = clockFn()() + m_timeoutMs;
        m_shownSeconds = m_timeoutMs / 1000;
        m_countdown->start();
    }
    const int result = exec();
    // Stopping the timer after exec means no tick fires once the dialog has returned.
    if (m_countdown)
        m_countdown->stop();
    return result;
}

void TZulMsgDialog::tick()
{
    // Ticks that arrive while the dialog is hidden are ignored.
    if (m_timeoutMs <= 0 || !isVisible())
        return;
    const qint64 remaining = m_deadline - clockFn()();
    if (remaining <= 0) {
        // A timeout answers mrIgnore whether or not an Ignore button is shown.
        done(mrIgnore);
        return;
    }
    // Rounds to the nearest second: 4400 ms left gives 4, and 4600 gives 5. The title changes only
    // when this number changes and is still above zero.
    const int seconds = int((remaining + 500) / 1000);
    if (seconds != m_shownSeconds && seconds > 0)
        updateCountdownCaption(seconds);
}

void TZulMsgDialog::updateCountdownCaption(int seconds)
{
    m_shownSeconds = seconds;
    setWindowTitle(countdownCaption(m_caption, seconds));
}

void TZulMsgDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // focusedButton is 1-based over the buttons in their fixed order, so 2 with Yes and No picks
    // No. A value of 0, or one past the end, leaves no default button.
    if (m_focused >= 1 && m_focused <= int(m_buttons.size())) {
        QPushButton *b = m_buttons[size_t(m_focused - 1)];
        b->setDefault(true);
        b->setFocus();
    }
    // The sound plays on the first show only, even if the dialog is shown again.
    if (!m_soundPlayed) {
        m_soundPlayed = true;
        playSound(m_type);
    }
    if (shownHook()) {
        // The call is deferred to the event loop so the hook sees the dialog fully shown. It runs
        // only if a hook is still set and the dialog is still visible.
        QTimer::singleShot(0, this, [this] {
            if (shownHook() && isVisible())
                shownHook()(*this);
        });
    }
}

void TZulMsgDialog::keyPressEvent(QKeyEvent *event)
{
    // The platform copy key puts the copyText text on the clipboard.
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(copyText());
        return;
    }
    // Plain Esc clicks the escape button, which gives that button's result. It never reaches the
    // default handling of QDialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_escapeButton)
            m_escapeButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TZulMsgDialog::closeEvent(QCloseEvent *event)
{
    // Closing from the title bar, or the application ending, answers Cancel.
    event->accept();
    done(mrCancel);
}

void TZulMsgDialog::reject()
{
    // Every reject path answers mrCancel, the same as closing the window.
    done(mrCancel);
}

namespace {

int rememberedAnswer(QSettings &prefs, const QString &caption)
{
    // Saved answers live in a single settings group, keyed by the dialog title.
    prefs.beginGroup(QLatin1String(kSavedDialogResponses));
    bool ok = false;
    const int value = prefs.value(caption).toString().toInt(&ok);
    prefs.endGroup();
    // A missing, non-numeric or negative value counts as no saved answer.
    return ok && value >= 0 ? value : -1;
}

void rememberAnswer(QSettings &prefs, const QString &caption, int result)
{
    prefs.beginGroup(QLatin1String(kSavedDialogResponses));
    prefs.setValue(caption, QString::number(result));
    prefs.endGroup();
    // Synced at once, so the answer is written before the call returns.
    prefs.sync();
}

} // namespace

int ZulMessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons, int focusedButton,
                  const QString &caption, int timeoutMs, QSettings *prefs, int flags)
{
    const QString title = caption.isEmpty() ? applicationTitle() : caption;
    if (prefs) {
        // A saved answer returns at once without showing a dialog; only the mtCustom sound plays.
        const int saved = rememberedAnswer(*prefs, title);
        if (saved >= 0) {
            TZulMsgDialog::playSound(TMsgDlgType::mtCustom);
            return saved;
        }
    }

    // Held in a QPointer: if the active window is destroyed while the dialog runs, the pointer
    // becomes null and the window is not raised afterwards.
    QPointer<QWidget> active = QApplication::activeWindow();
    // The save-response box appears exactly when settings were given.
    TZulMsgDialog dialog(text, type, buttons, focusedButton, title, timeoutMs, prefs != nullptr, active);
    if (flags & kDlgFlagTopmost)
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The dialog is pushed to the front only when the application has no active window, once its
    // event loop is running.
    if ((flags & kDlgFlagForeground) && !QApplication::activeWindow()) {
        QTimer::singleShot(0, &dialog, [&dialog] {
            dialog.raise();
            dialog.activateWindow();
        });
    }
    const int result = dialog.run();
    if (prefs && dialog.saveResponseChecked())
        rememberAnswer(*prefs, title, result);
    if (active) {
        active->raise();
        active->activateWindow();
    }
    return result;
}

bool ZulConfirmDlg(const QString &text, const QString &caption, QSettings *prefs)
{
    // Focus 2 makes No the default and focused button, and a timeout of -1 means no countdown.
    return ZulMessageDlg(text, TMsgDlgType::mtConfirmation, mbYes | mbNo, 2, caption, -1, prefs,
                         kDlgFlagForeground) == mrYes;
}

bool ZulOkCancelDlg(const QString &text, const QString &caption, QSettings *prefs)
{
    // Focus 2 makes Cancel the default and focused button.
    return ZulMessageDlg(text, TMsgDlgType::mtConfirmation, mbOK | mbCancel, 2, caption, -1, prefs,
                         kDlgFlagForeground) == mrOk;
}

void ZulInfoDlg(const QString &text, const QString &caption, QSettings *prefs)
{
    ZulMessageDlg(text, TMsgDlgType::mtInformation, mbOK, 1, caption, -1, prefs, kDlgFlagForeground);
}

void ZulErrorDlg(const QString &text, const QString &caption, QSettings *prefs)
{
    ZulMessageDlg(text, TMsgDlgType::mtError, mbOK, 1, caption, -1, prefs, kDlgFlagForeground);
}

} // namespace quorvex::gui
