/*
 * Keeps one process-wide AlertWindows value: setAlertWindows replaces it, and alertWindows reads
 * it.
 */
#include "ui/AlertWindows.h"

namespace quorvex::ui {

namespace {

AlertWindows &installed()
{
    static AlertWindows windows;
    return windows;
}

} // namespace

void setAlertWindows(AlertWindows windows)
{
    installed() = std::move(windows);
}

const AlertWindows &alertWindows()
{
    return installed();
}

} // namespace quorvex::ui
