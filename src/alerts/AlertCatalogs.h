// The alert catalogs after a scan and in the catalog window, without any window: what the end of
// a scan does with the run's catalog, and the deletions of catalogs with their hits. The main
// window and quorvex-cli call the same operations.
//
// Thread safety: on the thread of the caller's session.
#pragma once

#include <QString>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::alerts {

// What is left to do after a scan for its catalog.
struct EndOfScanPlan
{
    int catalogId = 0;
    bool mail = false;    // mail the catalog's alerts (EmailNewAlerts)
    bool display = false; // then show the catalog window on it (DisplayNewAlerts)
};

// The end of a scan with the run's catalog: a run that ended in an error leaves everything as it
// is; a catalog with hits is kept and the settings say whether to mail and show it; a catalog
// without hits (the manual catalog 0 too) is deleted.
EndOfScanPlan EndOfScan(store::TSessionDM &session, int catalogId, const QString &errorText);

// Deletes a catalog and its hits together; false when there was no such catalog.
bool DeleteAlertCatalogWithHits(store::TSessionDM &session, int catalogId);
// Deletes every catalog and every hit; the number of catalogs deleted.
int DeleteAllAlertCatalogs(store::TSessionDM &session);
// Deletes the catalogs that have no hits (what the catalog window does when it opens).
int RemoveEmptyAlertCatalogs(store::TSessionDM &session);

} // namespace quorvex::alerts
