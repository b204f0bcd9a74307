/*
 * Builds and runs the two reusable message windows and keeps their per-caption show flags in the
 * vendor's per-user settings. build lays out four icon labels, a plain-text label, the "do not
 * show" box and the buttons once; prepare resets them for each call and decides from the flag
 * whether the window appears. Each button goes through closeWith, which writes the caption's flag
 * before closing. Execute must run prepare first, because prepare records the caption that
 * closeWith writes under.
 */
#include "foundation/gui/CustomDialogMsg.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

namespace quorvex::gui {

namespace {

// Fixed width in pixels of every message window; only the height changes from call to call.
constexpr int kWidth = 380;
// Pixel height given to one line of text; prepare multiplies it by the line count.
constexpr int kLineHeight = 13;

// Stores 1 or 0 under the caption inside the "Dialogs" group; sync pushes it to storage at once,
// not when the settings object is destroyed.
void writeShowFlag(const QString &caption, bool show)
{
    // A flag that cannot be written is simply not remembered.
    auto settings = vendorUserSettings();
    settings->beginGroup(QLatin1String(kDialogsKey));
    settings->setValue(caption, show ? 1 : 0);
    settings->endGroup();
    settings->sync();
}

} // namespace

// A new settings object on each call, owned by the caller; both the organisation and the
// application name are "Quorvane".
std::unique_ptr<QSettings> vendorUserSettings()
{
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("Quorvane"),
                                       QStringLiteral("Quorvane"));
}

// A missing value, or one that is not an integer, counts as show; only an integer 0 hides. For
// example, "0" gives false, while "2" or "abc" give true.
bool dialogShowFlag(const QString &caption)
{
    auto settings = vendorUserSettings();
    settings->beginGroup(QLatin1String(kDialogsKey));
    const QVariant value = settings->value(caption);
    bool ok = false;
    const int flag = value.toInt(&ok);
    return !value.isValid() || !ok || flag != 0;
}

// Removing the whole group drops every caption's flag at once, so each rememberable window shows
// again.
void ResetDialogsState()
{
    auto settings = vendorUserSettings();
    settings->remove(QLatin1String(kDialogsKey));
    settings->sync();
}

TFrmCustomDialogMsg::TFrmCustomDialogMsg(QWidget *parent)
    : TFrmCustomDialogMsg(false, parent)
{}

// A fixed-size dialog with a title bar, a system menu and a close button.
TFrmCustomDialogMsg::TFrmCustomDialogMsg(bool yesNo, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    build(yesNo);
}

void TFrmCustomDialogMsg::build(bool yesNo)
{
    setObjectName(yesNo ? QStringLiteral("FrmCustomDialogMsgYesNo") : QStringLiteral("FrmCustomDialogMsg"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 8);
    outer->setSpacing(6);
    auto *body = new QHBoxLayout;
    // The four icon kinds are in the same order as the Icon enum, so prepare can pick one with the
    // index icon & 3.
    const QStyle::StandardPixmap kinds[4] = {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion,
                                             QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical};
    const char *names[4] = {"imgInformation", "imgConfirmation", "imgWarning", "imgError"};
    for (int i = 0; i < 4; ++i) {
        m_icons[i] = new QLabel(this);
        m_icons[i]->setObjectName(QLatin1String(names[i]));
        m_icons[i]->setPixmap(style()->standardIcon(kinds[i], nullptr, this).pixmap(32, 32));
        m_icons[i]->setFixedSize(32, 32);
        body->addWidget(m_icons[i], 0, Qt::AlignTop);
    }
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("lblText"));
    m_text->setWordWrap(true);
    // Plain text, so any markup in a message is shown as it is written.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont small = m_text->font();
    small.setPixelSize(11);
    m_text->setFont(small);
    body->addWidget(m_text, 1, Qt::AlignTop);
    outer->addLayout(body);
    outer->addStretch(1);

    auto *bottom = new QHBoxLayout;
    m_doNotShow = new QCheckBox(QString::fromLatin1(kDoNotShowCaption), this);
    m_doNotShow->setObjectName(QStringLiteral("cbDoNotShow"));
    bottom->addWidget(m_doNotShow);
    bottom->addStretch(1);
    // Every button goes through closeWith, so the show flag is written before the dialog closes.
    auto addButton = [&](const QString &caption, const char *name, int result) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setFixedWidth(75);
        bottom->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, result] { closeWith(result); });
        return b;
    };
    if (yesNo) {
        // The default button answers Enter: Yes here, and OK in the single-button window.
        addButton(QStringLiteral("&Yes"), "btnYes", QDialog::Accepted)->setDefault(true);
        addButton(QStringLiteral("&No"), "btnNo", QDialog::Rejected);
    } else {
        addButton(QStringLiteral("&OK"), "btnOK", QDialog::Accepted)->setDefault(true);
    }
    outer->addLayout(bottom);
    setFixedWidth(kWidth);
}

bool TFrmCustomDialogMsg::prepare(const QString &text, const QString &caption, bool rememberable,
                                  int lineCount, int icon)
{
    m_caption = caption;
    // Fewer than 2 lines counts as one. With lineCount 4, the window is 13*4+90 = 142 pixels high
    // and the text is 52; with 0 or 1, they are 103 and 13.
    const int lines = lineCount < 2 ? 1 : lineCount;
    setFixedHeight(lineCount < 2 ? 103 : kLineHeight * lineCount + 90);
    m_text->setFixedHeight(kLineHeight * lines);
    m_text->setText(text);
    setWindowTitle(caption);
    for (int i = 0; i < 4; ++i)
        m_icons[i]->setVisible(i == (icon & 3));
    // The window is reused, so a tick left from an earlier call is cleared here.
    m_doNotShow->setChecked(false);
    m_doNotShow->setVisible(rememberable);
    // The flag is checked after the window is set up; a hidden caption returns false before the
    // window is positioned.
    if (rememberable && !dialogShowFlag(caption))
        return false;
    // Centres the window on the primary screen's available area; with no screen, it keeps its
    // position.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), QSize(width(), height()));
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    return true;
}

void TFrmCustomDialogMsg::closeWith(int result)
{
    // The flag is 0 only when the box is visible and ticked; otherwise 1 is written, so a window
    // that cannot be remembered still writes 1 for its caption.
    writeShowFlag(m_caption, !(!m_doNotShow->isHidden() && m_doNotShow->isChecked()));
    done(result);
}

void TFrmCustomDialogMsg::Execute(const QString &text, const QString &caption, bool rememberable,
                                  int lineCount, int icon)
{
    if (prepare(text, caption, rememberable, lineCount, icon))
        exec();
}

TFrmCustomDialogMsgYesNo::TFrmCustomDialogMsgYesNo(QWidget *parent)
    : TFrmCustomDialogMsg(true, parent)
{}

int TFrmCustomDialogMsgYesNo::Execute(const QString &text, const QString &caption, bool rememberable,
                                      int lineCount, int icon)
{
    if (!prepare(text, caption, rememberable, lineCount, icon))
        return 2;
    // Escape or the close button reject without closeWith, so they give 1 and write no flag.
    return exec() == QDialog::Accepted ? 0 : 1;
}

} // namespace quorvex::gui
