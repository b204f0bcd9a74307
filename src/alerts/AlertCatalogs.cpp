/*
 * Carries out the end-of-scan decision for a run's alert catalog and the deletions of catalogs
 * through the session's SQL. The two helpers raise an error naming the database file when a
 * transaction cannot start or commit. Each deletion of catalogs with their hits runs inside one
 * such transaction, so neither table is changed without the other.
 */
#include "alerts/AlertCatalogs.h"

#include "foundation/LogZul.h"
#include "store/Options.h"
#include "store/SessionDM.h"
#include "store/Transaction.h"

namespace quorvex::alerts {

namespace {

void requireActive(store::Transaction &transaction, store::TSessionDM &session)
{
    if (!transaction.isActive())
        RaiseError(QStringLiteral("The alert catalogs of %1 could not be changed: %2")
                       .arg(session.connection().databaseFile(), transaction.lastError().text()));
}

void commit(store::Transaction &transaction, store::TSessionDM &session)
{
    if (!transaction.commit())
        RaiseError(QStringLiteral("The alert catalogs of %1 could not be changed: %2")
                       .arg(session.connection().databaseFile(), transaction.lastError().text()));
}

} // namespace

EndOfScanPlan EndOfScan(store::TSessionDM &session, int catalogId, const QString &errorText)
{
    EndOfScanPlan plan;
    plan.catalogId = catalogId;
    // A run that failed keeps its catalog and returns a plan with mail and display both false.
    if (!errorText.isEmpty())
        return plan;
    if (!session.CatalogHasAlerts(catalogId)) {
        session.DeleteAlertCatalog(catalogId);
        return plan;
    }
    const store::OptionValues options = store::readOptions(session.tbOptions());
    plan.mail = options.emailNewAlerts;
    plan.display = options.displayNewAlerts;
    return plan;
}

bool DeleteAlertCatalogWithHits(store::TSessionDM &session, int catalogId)
{
    store::Transaction transaction(session.database());
    requireActive(transaction, session);
    // Only the AlertCatalog rows are counted: deleting an existing catalog gives 1 and an unknown
    // ID gives 0, however many hits there were.
    const int rows = session.ExecSQL(QStringLiteral("DELETE FROM AlertCatalog WHERE ID = ?"), {catalogId});
    session.ExecSQL(QStringLiteral("DELETE FROM EventAlerts WHERE AlertCatalogID = ?"), {catalogId});
    commit(transaction, session);
    return rows > 0;
}

int DeleteAllAlertCatalogs(store::TSessionDM &session)
{
    store::Transaction transaction(session.database());
    requireActive(transaction, session);
    const int rows = session.ExecSQL(QStringLiteral("DELETE FROM AlertCatalog"));
    session.ExecSQL(QStringLiteral("DELETE FROM EventAlerts"));
    commit(transaction, session);
    return rows;
}

int RemoveEmptyAlertCatalogs(store::TSessionDM &session)
{
    // Runs outside a transaction as one statement, removing every catalog whose ID appears in no
    // EventAlerts row.
    return session.ExecSQL(QStringLiteral(
        "DELETE FROM AlertCatalog WHERE AlertCatalog.ID NOT IN (SELECT AlertCatalogID FROM EventAlerts)"));
}

} // namespace quorvex::alerts
