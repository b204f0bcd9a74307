// The two fixed message windows of the interactive program, TFrmCustomDialogMsg (OK) and
// TFrmCustomDialogMsgYesNo (Yes/No), and "Reset Dialogs State".
//
// A rememberable window carries the box "&Do not show dialog again"; its choice is a show flag
// per caption (1 show, 0 do not show) in the per-user key "Software\Quorvane\Dialogs", which on
// this system is the group "Dialogs" of the vendor's per-user settings (organisation and
// application "Quorvane"). ResetDialogsState forgets every show flag and nothing else.
//
// Ownership: each window is made once at start and reused for every call. Thread safety: main
// thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QSettings;

namespace quorvex::gui {

inline constexpr char kDialogsKey[] = "Dialogs";
inline constexpr char kDoNotShowCaption[] = "&Do not show dialog again";

// The per-user key "Software\Quorvane", under which "Dialogs" lies.
std::unique_ptr<QSettings> vendorUserSettings();
// Reads the show flag of a caption: no value or an unreadable one counts as show.
bool dialogShowFlag(const QString &caption);
// "Reset Dialogs State": forgets the show flags of the fixed message windows.
void ResetDialogsState();

class TFrmCustomDialogMsg : public QDialog
{
    Q_OBJECT
public:
    enum Icon {
        IconInformation = 0,
        IconConfirmation = 1,
        IconWarning = 2,
        IconError = 3,
    };

    explicit TFrmCustomDialogMsg(QWidget *parent = nullptr);

    // Shows the window modally (unless its caption's show flag says otherwise).
    void Execute(const QString &text, const QString &caption, bool rememberable, int lineCount, int icon);

    QLabel *textLabel() const { return m_text; }
    QLabel *iconLabel(int icon) const { return m_icons[icon & 3]; }
    QCheckBox *doNotShowBox() const { return m_doNotShow; }

protected:
    TFrmCustomDialogMsg(bool yesNo, QWidget *parent);
    // Prepares the window for a call; returns false when the show flag says not to show it.
    bool prepare(const QString &text, const QString &caption, bool rememberable, int lineCount, int icon);
    // Writes the show flag and closes with the given result (the OK, Yes and No buttons).
    void closeWith(int result);

private:
    void build(bool yesNo);

    QLabel *m_text = nullptr;
    QLabel *m_icons[4] = {};
    QCheckBox *m_doNotShow = nullptr;
    QString m_caption;
};

class TFrmCustomDialogMsgYesNo : public TFrmCustomDialogMsg
{
    Q_OBJECT
public:
    explicit TFrmCustomDialogMsgYesNo(QWidget *parent = nullptr);

    // 0 Yes, 1 anything else, 2 not shown because the user chose not to see it again.
    int Execute(const QString &text, const QString &caption, bool rememberable, int lineCount, int icon);
};

} // namespace quorvex::gui
