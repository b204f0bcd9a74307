// TZulWaitAVIForm: the process-wide wait window shown while the main thread works through a long
// deletion or a mail run. Operations behind it poll Cancelled() between their steps.
//
// ShowWait creates the window (or, when one is shown, only changes its caption and three texts);
// HideWait destroys it and enables again the windows it disabled. SetDetail, SetProgress and
// SetNote need a shown window and raise EErrorMessageException otherwise.
//
// Ownership: the single instance is owned by this module, from ShowWait to HideWait. Thread
// safety: main thread only.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvex::gui {

// Our own animations in place of the system's numbered ones.
inline constexpr int kAnimationCopy = 4;
inline constexpr int kAnimationDelete = 8;

struct WaitOptions
{
    QString caption;
    QString heading;
    QString detail;
    QString note;
    std::function<void()> onCancel; // the cancel callback
    QPointer<QObject> cancelTarget; // the callback's object: not called once it is gone
    bool cancelEnabled = true;
    bool progressVisible = true;
    bool disableOthers = true;
    int animation = kAnimationDelete;
};

class WaitAnimation;

class TZulWaitAVIForm : public TZulBaseForm
{
    Q_OBJECT
    struct Only; // only ShowWait makes the window

public:
    TZulWaitAVIForm(QWidget *owner, const Only &);
    ~TZulWaitAVIForm() override;

    static void ShowWait(const WaitOptions &options);
    static void HideWait();
    static bool Cancelled();
    static void SetDetail(const QString &text, bool shorten = false);
    static void SetProgress(int position);
    static void SetNote(const QString &text);
    // The shown window, or null.
    static TZulWaitAVIForm *instance();

    QLabel *headingLabel() const { return m_heading; }
    QLabel *detailLabel() const { return m_detail; }
    QLabel *noteLabel() const { return m_note; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *cancelButton() const { return m_cancel; }
    int animation() const { return m_animationNumber; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

public Q_SLOTS:
    void reject() override {}

private:
    void setTexts(const WaitOptions &options);
    void cancelClicked();

    QPointer<QWidget> m_owner;
    QLabel *m_heading = nullptr;
    QLabel *m_detail = nullptr;
    QLabel *m_note = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    WaitAnimation *m_animation = nullptr;
    int m_animationNumber = 0;
    std::function<void()> m_onCancel;
    QPointer<QObject> m_cancelTarget;
    bool m_hasTarget = false;
    std::vector<QPointer<QWidget>> m_disabled;
};

} // namespace quorvex::gui
