// TRefreshViaIPRangeForm ("Enumerate via IP-Range"): the user picks a provider and a domain, a
// range of IPv4 addresses (four number boxes each for "From:" and "To:") and addresses to leave
// out; the IP range scan of the main window then turns the addresses into computers. The dialog
// only asks; it checks no address (a number above 255 reaches the address text as it is, and the
// walk refuses that address).
//
// Ownership and thread safety: made and destroyed by Execute; the session data module is the
// caller's. GUI thread only.
#pragma once

#include "discovery/gui/ProviderDomainSelForm.h"

#include <QLineEdit>
#include <array>

class QAction;
class QGridLayout;
class QGroupBox;
class QLabel;
class QListWidget;

namespace quorvex::gui {

// A box for one number of a dotted address: digits only; "." moves on to the next control and is
// not typed; a fourth digit is not taken unless text is selected to be replaced.
class IpNumberBox : public QLineEdit
{
    Q_OBJECT
public:
    explicit IpNumberBox(QWidget *parent = nullptr);
    int value() const { return text().toInt(); } // an empty box counts as 0
    void setValue(int value) { setText(QString::number(value)); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

class TRefreshViaIPRangeForm : public TBaseProviderDomainSelForm
{
    Q_OBJECT
public:
    using Segments = std::array<IpNumberBox *, 4>;

    explicit TRefreshViaIPRangeForm(QWidget *owner = nullptr);

    // Loads the providers: what Execute does before showing the window.
    void prepare(store::TSessionDM &session);

    // Store kind 0 opens the dialog for a refresh, 2 for fetching new computers; any other kind
    // raises "StoreKind not yet supported". On OK: true with the texts of the two boxes, the
    // dotted start and end addresses and the addresses to ignore.
    static bool Execute(QWidget *owner, int storeKind, store::TSessionDM &session, QString &providerName,
                        QString &domainName, QString &startAddress, QString &endAddress,
                        QStringList &ignoreList);

    const Segments &FromSegments() const { return m_from; }
    const Segments &ToSegments() const { return m_to; }
    const Segments &IgnoreSegments() const { return m_ignore; }
    QListWidget *IPListToIgnore() const { return m_ignoreList; }
    QGroupBox *grpIPRange() const { return m_rangeGroup; }
    QGroupBox *grpIgnore() const { return m_ignoreGroup; }

    QAction *aiAddIgnoreIP;
    QAction *aiDeleteIgnoredIP;

    // "%d.%d.%d.%d" of four boxes.
    static QString addressText(const Segments &segments);
    // Adds the ignore boxes' address to the list and clears the boxes; an address already listed
    // raises "Dulicate IP Addresses not allowed" and leaves the list as it was.
    void addIgnoreAddress();
    void deleteIgnoredAddress();
    QStringList ignoreAddresses() const;

    // The enable rules of the groups and the two actions.
    void updateActionStates();

private:
    Segments addressRow(QGridLayout *grid, int row, QLabel *label, const QString &namePrefix);
    void updateOkState();

    QLabel *m_fromLabel;
    QLabel *m_toLabel;
    QGroupBox *m_rangeGroup;
    QGroupBox *m_ignoreGroup;
    QListWidget *m_ignoreList;
    Segments m_from{};
    Segments m_to{};
    Segments m_ignore{};
};

} // namespace quorvex::gui
