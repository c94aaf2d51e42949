// What the window needs from the outside world, as replaceable functions: the download, the
// message box, the browser and the pause. The shipped tool uses real_window_services(); tests
// substitute the message box, browser and pause so they can watch them without a person.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/config.h"
#include "ranking/refresh_outcome.h"
#include "ranking/request_address.h"

// `download` and `pause_milliseconds` run on a worker thread while the window waits for them (one at a
// time, never both); `cancel` turns true when the window is closed meanwhile, and the download
// should then give up soon. The message box and the browser run on the GUI thread.
struct WindowServices {
    std::function<ranking::PageDownload(const ranking::RankingRequest&, const std::atomic<bool>& cancel)> download;
    // Called on the GUI thread right after `cancel` has turned true: wakes a download that waits on
    // the network, so that it gives up at once. May be empty.
    std::function<void(const std::atomic<bool>& cancel)> cancelled;
    // Modal over `parent` (the window), OK only.
    std::function<void(QWidget* parent, const QString& text, const QString& title)> message;
    std::function<void(const QString& url)> open_browser;
    // Blocks for the given number of milliseconds: the pause the paging rules make before each step.
    std::function<void(std::int32_t milliseconds)> pause_milliseconds;
};

// The real thing: libcurl with the configured limits and User-Agent, QMessageBox, the desktop's browser, and a
// pause of the given number of milliseconds.
WindowServices real_window_services(const platform::Config& config);
