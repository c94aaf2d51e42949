#include "ui/window_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "ranking/ranking_download.h"
#include "platform/pause.h"

WindowServices real_window_services(const platform::Config& config) {
    WindowServices services;
    const platform::HttpLimits limits = config.http;
    services.download = [limits](const RankingRequest& request) {
        platform::HttpResult result = fetch_ranking_page(request, limits);
        return result.ok ? std::move(result.body) : std::string();
    };
    services.message = [](const QString& text, const QString& title) {
        // Modal over the tool's window, OK only.
        QMessageBox::information(QApplication::activeWindow(), title, text, QMessageBox::Ok);
    };
    services.open_browser = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    services.pre_step_call = [](std::int32_t milliseconds) { platform::pause_milliseconds(milliseconds); };
    return services;
}
