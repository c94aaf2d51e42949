// The tool's one window: the ranking list, the forum-name box and query button, the paging
// buttons and page-number box, the member count and the maker's link. It wires events to the
// core's procedures and shows what they produce; it decides nothing itself.
#pragma once

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>
#include <utility>
#include <vector>

#include "platform/config.h"
#include "ranking/ranking_query.h"
#include "ui/background_call.h"
#include "ui/levels_window.h"
#include "ui/ranking_cell_delegate.h"
#include "ui/ranking_model.h"
#include "ui/window_export.h"
#include "ui/window_services.h"

class MainWindow : public QWidget, private ranking::RankingControls {
    Q_OBJECT

public:
    MainWindow(const platform::Config& config, WindowServices services, QWidget* parent = nullptr);

    const ranking::RankingState& state() const { return ranking_.state; }
    // The rows of the ranking list.
    const RankingModel& ranking_model() const { return *ranking_model_; }
    // The export of the whole ranking the window shows (导出整个排名…, Ctrl+S).
    WindowExport& window_export() { return *windowExport_; }
    // The window 等级分布… opened last, while it is open.
    LevelsWindow* levels_window() const { return levelsWindow_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    // During an export, asks whether to stop it; stopping keeps the whole pages written.
    void closeEvent(QCloseEvent* event) override;

private:
    void onQueryClicked();
    void onPreviousPageClicked();
    void onNextPageClicked();
    void onJumpClicked();
    void onMakerLinkPressed();
    void onCopyRowsTriggered();
    void onExportTriggered();
    void onLevelsTriggered();

    void layOutControls();
    void setUpRankingList();
    void fitColumns();
    void fitFrameToLayout();
    void followClientSize();
    void setUpStatusLine();

    // RankingControls
    void clear_ranking_rows() override;
    void show_ranking_rows(const std::vector<ranking::RankingRow>& rows) override;
    text::Text forum_name_content() override;
    text::Text page_number_content() override;
    void set_page_number_content(const text::Text& text) override;
    void set_member_count_caption(const text::Text& caption) override;
    void enable_paging_buttons() override;
    void show_message(const text::Text& text, const text::Text& title) override;
    void show_refresh_outcome(const ranking::RefreshOutcome& outcome, const text::Text& requested_address) override;

    ranking::PageDownload downloadWithBusyCursor(const ranking::RankingRequest& request);
    void pauseBeforeStep(std::int32_t milliseconds);

    // The controls. Each one's objectName is the name the window gives it (in brackets), and that
    // name is how anything outside the window finds it (findChild).
    QTreeView* const rankingList_;       // 超级列表框1, shows ranking_model()
    QLabel* const forumLabel_;           // 标签_贴吧
    QLineEdit* const forumNameEdit_;     // 编辑框_贴吧
    QPushButton* const queryButton_;     // 查看
    QPushButton* const previousButton_;  // 按钮_上一页
    QPushButton* const nextButton_;      // 按钮_下一页
    QLineEdit* const pageNumberEdit_;    // 编辑框_页数
    QPushButton* const jumpButton_;      // 按钮_跳页
    QLabel* const memberCountLabel_;     // 标签_会员数
    QLabel* const makerLink_;            // 标签1
    QLabel* const statusLabel_;          // 标签_状态: what the last refresh found, empty or why the list is empty
    QAction* const copyRowsAction_;      // 复制: the list's selected rows to the clipboard (Ctrl+C, context menu)
    QAction* const exportAction_;  // 导出整个排名: the shown forum's whole ranking into a file (Ctrl+S, menu)
    QAction* const levelsAction_;  // 等级分布: the shown forum's members per level, in a window of its own (menu)

    WindowServices services_;
    platform::Config config_;  // what the windows it opens walk the service with
    QString maker_url_;
    ranking::RankingParser parser_;
    ranking::Ranking ranking_;
    RankingModel* const ranking_model_;
    WindowExport* const windowExport_;
    QPointer<LevelsWindow> levelsWindow_;
    text::Text requestedForum_;  // the forum of the last request (GBK)
    QString shownForum_;         // the forum whose ranking the list shows; empty when none
    // The window manager's decorations the client size was last fitted to; none until it reports any.
    QMargins fitted_decorations_;
    // The controls right of the list, each with its place in the client area as laid out.
    std::vector<std::pair<QWidget*, QRect>> rightHandPlaces_;
    // One operation at a time; downloads and pauses off the GUI thread.
    OperationGate gate_{this, [this](const std::atomic<bool>& cancel) {
                            if (services_.cancelled) services_.cancelled(cancel);
                        }};
};
