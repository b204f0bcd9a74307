// The in-house message dialog TZulMsgDialog and the calls every window uses to ask and to
// report: ZulMessageDlg and its wrappers ZulConfirmDlg, ZulOkCancelDlg, ZulInfoDlg, ZulErrorDlg.
//
// A dialog may remember its answer per user: given a preferences store (the calling window's
// per-user settings), the answer is kept under "Saved Dialog Responses" with the caption as its
// name, so dialogs sharing a caption share the answer. A dialog with a time-out counts down in
// its caption and closes with Ignore.
//
// Ownership: a dialog lives for one call only. Thread safety: main thread only. The clock, the
// sound player and the shown hook are process-wide seams for tests; set them on the main thread.
#pragma once

#include <QDialog>
#include <QFlags>
#include <QString>
#include <functional>
#include <vector>

class QCheckBox;
class QPushButton;
class QSettings;
class QTimer;

namespace quorvex::gui {

enum class TMsgDlgType {
    mtWarning,
    mtError,
    mtInformation,
    mtConfirmation,
    mtCustom,
};

enum TMsgDlgBtn {
    mbYes = 0x001,
    mbNo = 0x002,
    mbOK = 0x004,
    mbCancel = 0x008,
    mbAbort = 0x010,
    mbRetry = 0x020,
    mbIgnore = 0x040,
    mbAll = 0x080,
    mbNoToAll = 0x100,
    mbYesToAll = 0x200,
    mbHelp = 0x400,
};
Q_DECLARE_FLAGS(TMsgDlgButtons, TMsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

// Modal results, with the values stored as remembered answers.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};

// Flag bits of ZulMessageDlg.
inline constexpr int kDlgFlagForeground = 0x1; // bring to the front when no window of ours is active
inline constexpr int kDlgFlagTopmost = 0x2;    // keep above all windows

inline constexpr char kSavedDialogResponses[] = "Saved Dialog Responses";
inline constexpr char kSaveResponseCaption[] = "&Save Response and don't display again";

class TZulMsgDialog : public QDialog
{
    Q_OBJECT
public:
    TZulMsgDialog(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons, int focusedButton,
                  const QString &caption, int timeoutMs, bool withSaveBox, QWidget *owner);
    ~TZulMsgDialog() override;

    // Runs the dialog modally, counting down when it has a time-out; returns the modal result.
    int run();
    // Checks the count-down against the clock: updates the caption, or closes with Ignore.
    void tick();

    QString copyText() const;
    QString baseCaption() const { return m_caption; }
    bool saveResponseChecked() const;
    QCheckBox *saveResponseBox() const { return m_saveBox; }
    const std::vector<QPushButton *> &buttons() const { return m_buttons; }
    QPushButton *button(TModalResult result) const;

    // Test seams: the millisecond clock of the count-down, the player of the type sounds
    // (mtCustom is the default beep) and a hook that runs once each dialog is shown.
    static void setClock(std::function<qint64()> clock);
    static void setSoundPlayer(std::function<void(TMsgDlgType)> player);
    static void setShownHook(std::function<void(TZulMsgDialog &)> hook);
    static void playSound(TMsgDlgType type);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

public Q_SLOTS:
    void reject() override;

private:
    void addButton(TMsgDlgBtn which, TModalResult result, const QString &caption);
    void updateCountdownCaption(int seconds);

    QString m_text;
    QString m_caption;
    TMsgDlgType m_type;
    int m_timeoutMs;
    qint64 m_deadline = 0;
    int m_shownSeconds = -1;
    std::vector<QPushButton *> m_buttons;
    std::vector<TModalResult> m_results;
    QPushButton *m_escapeButton = nullptr;
    int m_focused = 0;
    QCheckBox *m_saveBox = nullptr;
    QTimer *m_countdown = nullptr;
    bool m_soundPlayed = false;
};

// The application title, used when a caption is empty.
QString applicationTitle();

// Shows the dialog, or returns the remembered answer of its caption from prefs (when given)
// with the default beep. prefs is the calling window's per-user settings, or null.
int ZulMessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons, int focusedButton,
                  const QString &caption, int timeoutMs, QSettings *prefs, int flags);

bool ZulConfirmDlg(const QString &text, const QString &caption = {}, QSettings *prefs = nullptr);
bool ZulOkCancelDlg(const QString &text, const QString &caption = {}, QSettings *prefs = nullptr);
void ZulInfoDlg(const QString &text, const QString &caption = {}, QSettings *prefs = nullptr);
void ZulErrorDlg(const QString &text, const QString &caption = {}, QSettings *prefs = nullptr);

} // namespace quorvex::gui
