// TZulBaseWizardForm: the in-house wizard, a modal dialog of pages with "< Back", "Next >",
// "Finish" and "Cancel". The base owns the first page (tsWelcome) and the last (tsFinished); a
// concrete wizard adds its pages between them (addPage) and evaluates each page as it is shown
// (WizardPageChanged): its header texts, whether "Next >" is enabled (EnableNext) and where
// "Next >" goes (SetNextPage; by default the page after the new one).
//
// The buttons follow a mask (bit 0 Back, bit 1 Next, bit 2 Finish, bit 3 Cancel); while updates
// are locked (a page change in progress) mask changes wait and are applied at the unlock, so a
// page change never shows its buttons half set. "Next >" remembers the page it leaves in the
// history; "< Back" returns to the newest entry and removes it.
//
// Ownership and thread safety: made and released by its Execute (or the caller's stack); GUI
// thread only.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QList>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quorvex::gui {

class TZulBaseWizardForm : public TZulBaseWndParentOwnerForm
{
    Q_OBJECT
public:
    enum Button {
        kButtonBack = 0x1,
        kButtonNext = 0x2,
        kButtonFinish = 0x4,
        kButtonCancel = 0x8,
    };

    explicit TZulBaseWizardForm(QWidget *owner = nullptr);

    // Creates Wizard with the owner, shows it modally and tells whether it closed with Finish; the
    // wizard is released in every case.
    template <typename Wizard, typename... Args> static bool Execute(QWidget *owner, Args &&...args)
    {
        Wizard wizard(owner, std::forward<Args>(args)...);
        return wizard.exec() == QDialog::Accepted;
    }

    QStackedWidget *PageControl() const { return m_pages; }
    QWidget *tsWelcome() const { return m_welcome; }
    QWidget *tsFinished() const { return m_finished; }
    QLabel *laHeader() const;
    QLabel *laHeaderDetail() const;
    QPushButton *btnBack() const { return m_back; }
    QPushButton *btnNext() const { return m_next; }
    QPushButton *btnFinish() const { return m_finish; }
    QPushButton *btnCancel() const { return m_cancel; }
    // The picture shown on the Welcome and the Finished page.
    QLabel *imgBranding() const { return m_branding; }

    int currentPage() const;
    int pageCount() const;
    // Shows a page: the page change with its headers, mask and WizardPageChanged.
    void showPage(int index);
    // "Next >" and "< Back".
    void Next();
    void Back();

    int NextPage() const { return m_nextPage; }
    void SetNextPage(int index) { m_nextPage = index; }
    const QList<int> &History() const { return m_history; }
    bool HistoryContains(int index) const { return m_history.contains(index); }
    void DropLastHistoryEntry();
    int PreviousPage() const { return m_previousPage; }

    int ButtonMask() const { return m_mask; }
    void SetButton(int bit);
    void ClearButton(int bit);
    // Sets or clears the "Next >" bit.
    void EnableNext(bool enabled);
    void LockUpdates();
    void UnlockUpdates();

    // With it the Finished page keeps "Cancel" enabled.
    bool CancelOnFinish = false;

    // Header texts of the page now shown.
    void setHeader(const QString &header, const QString &detail);

protected:
    // Adds a page of the concrete wizard before the Finished page; returns its index.
    int addPage(QWidget *page);
    // Where the Welcome and the Finished page take their own content, beside the picture.
    QVBoxLayout *welcomeLayout() const;
    QVBoxLayout *finishedLayout() const;
    // Called after each page change while the wizard is shown; previous is -1 for the first.
    virtual void WizardPageChanged(int previous, int current);

    void showEvent(QShowEvent *event) override;

private:
    void applyMask();
    void placeBranding(QWidget *page);

    HeaderBand *m_header;
    QStackedWidget *m_pages;
    QWidget *m_welcome;
    QWidget *m_finished;
    QLabel *m_branding;
    QPushButton *m_back;
    QPushButton *m_next;
    QPushButton *m_finish;
    QPushButton *m_cancel;
    QList<int> m_history;
    int m_nextPage = 1;
    int m_previousPage = -1;
    int m_mask = 0;
    int m_locks = 0;
    bool m_shownOnce = false;
};

// The branding picture of the wizards: a band in the program's colours with its name.
QPixmap wizardBrandingPixmap(const QSize &size);

} // namespace quorvex::gui
