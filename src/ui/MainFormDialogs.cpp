#include "ui/MainFormDialogs.h"

namespace quorvex::ui {

namespace {

// Until the discovery dialogs are built in, every dialog answers as if cancelled.
class CancelledDialogs : public MainFormDialogs
{
public:
    bool RefreshSpecificDomain(QWidget *, store::TSessionDM &, QString &, QString &) override
    {
        return false;
    }
    bool AddMachines(QWidget *, store::TSessionDM &) override { return false; }
    bool MachineFetchFromDate(QWidget *, const QString &, qint16 &) override { return false; }
    bool RefreshViaIPRange(QWidget *, int, store::TSessionDM &, QString &, QString &, QString &, QString &,
                           QStringList &) override
    {
        return false;
    }
};

} // namespace

std::unique_ptr<MainFormDialogs> defaultMainFormDialogs()
{
    return std::make_unique<CancelledDialogs>();
}

} // namespace quorvex::ui
