#include "ui/window_services.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <memory>

#include "download/ranking_download.h"
#include "platform/http_get.h"
#include "platform/pause.h"

WindowServices real_window_services(const platform::Config& config) {
    WindowServices services;
    platform::HttpLimits limits = download_limits(config);
    // One cookie store, in memory, for the whole window session.
    limits.cookies = std::make_shared<platform::CookieStore>();
    services.download = [limits](const ranking::RankingRequest& request, const std::atomic<bool>& cancel) {
        return download::page_download(download::fetch_ranking_page(request, limits, &cancel));
    };
    services.cancelled = [](const std::atomic<bool>& cancel) { platform::wake_cancelled_transfers(cancel); };
    services.message = [](QWidget* parent, const QString& text, const QString& title) {
        // Modal over the tool's window, OK only. The window is passed in rather than taken from
        // activeWindow(), which is null while another application has the focus.
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    };
    services.open_browser = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    services.pause_milliseconds = [](std::int32_t milliseconds) { platform::pause_milliseconds(milliseconds); };
    return services;
}
