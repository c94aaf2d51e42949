// The style sheet. Chinese names need a CJK font: the stack names the ones Linux, Windows and macOS
// have (Noto Sans CJK / Source Han Sans, WenQuanYi, Microsoft YaHei, PingFang, Hiragino) before the
// generic family. Names can be as long as a file allows, so every cell that holds one may break
// anywhere, and tables and charts scroll in their own box rather than making the page wider.
#include "report/report_style.h"

namespace report {

// Holds the report page's whole style sheet as one raw string literal, for the page to embed
// inline. Every colour is a custom property on :root, so the dark-scheme query and the print block
// each switch the palette by overriding only those properties. Chart shapes and legend keys share
// the series class names (s-members, s-joined, s-left, s-previous, s-newest), so one variable sets
// a series' colour in both places. The print block also lifts the scroll boxes' limits, unsticks
// table headers and keeps figures and lists whole on a page.
const std::string_view kReportStyle = R"css(
:root{color-scheme:light dark;--bg:#fff;--fg:#1d1f24;--muted:#5b606b;--line:#dde0e5;--card:#f4f5f7;
--members:#0072B2;--joined:#009E73;--left:#D55E00;--previous:#E69F00;--newest:#0072B2;--experience:#CC79A7}
@media (prefers-color-scheme:dark){:root{--bg:#15171c;--fg:#e6e8ec;--muted:#a4a9b3;--line:#363a43;--card:#1f2228;
--members:#56B4E9;--newest:#56B4E9}}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:var(--bg);color:var(--fg);line-height:1.5;
font-family:"Noto Sans CJK SC","Source Han Sans SC","Noto Sans SC","WenQuanYi Micro Hei","WenQuanYi Zen Hei",
"Microsoft YaHei","PingFang SC","Hiragino Sans GB",system-ui,sans-serif}
main{max-width:62rem;margin:0 auto;padding:1rem 1rem 2rem}
h1{font-size:1.6rem;margin:.5rem 0 .25rem;overflow-wrap:anywhere}
h1 .what{font-weight:400;color:var(--muted);font-size:1.1rem;white-space:nowrap}
h2{font-size:1.25rem;margin:2rem 0 .5rem;padding-bottom:.25rem;border-bottom:1px solid var(--line)}
h3{font-size:1.05rem;margin:1.5rem 0 .25rem}
h3 .count{font-weight:400;color:var(--muted)}
p{margin:.25rem 0 .5rem}
bdi{overflow-wrap:anywhere}
.muted,.note{color:var(--muted)}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(9rem,1fr));gap:.5rem;margin:1rem 0 0;padding:0}
.cards div{background:var(--card);border-radius:.5rem;padding:.5rem .75rem}
.cards dt{color:var(--muted);font-size:.9rem}
.cards dd{margin:0;font-size:1.45rem;font-weight:600;font-variant-numeric:tabular-nums}
.chart-box,.table-box{overflow-x:auto;max-width:100%}
.table-box.tall{max-height:24rem;overflow-y:auto}
svg.chart{display:block;width:100%;max-width:48rem;min-width:30rem;height:auto}
svg.chart text{font-family:inherit}
.tick{font-size:14px;fill:var(--muted)}
.axis-title{font-size:14px;fill:var(--fg)}
.grid{stroke:var(--line);stroke-width:1}
.axis{stroke:var(--muted);stroke-width:1.5}
polyline.s-members{fill:none;stroke:var(--members);stroke-width:2.5;stroke-linejoin:round}
circle.s-members{fill:var(--members);stroke:var(--bg);stroke-width:1.5}
circle.unpainted{fill:transparent;stroke:none}
rect.s-joined{fill:var(--joined)}rect.s-left{fill:var(--left)}
rect.s-previous{fill:var(--previous)}rect.s-newest{fill:var(--newest)}rect.s-experience{fill:var(--experience)}
svg.chart rect:hover,svg.chart circle:hover{opacity:.7}
.legend{display:flex;flex-wrap:wrap;gap:.25rem 1.25rem;margin:.25rem 0;padding:0;list-style:none;font-size:.95rem}
.key{display:inline-block;width:.9rem;height:.9rem;border-radius:.15rem;vertical-align:-.1rem;margin-right:.35rem}
.key.s-members{background:var(--members)}.key.s-joined{background:var(--joined)}.key.s-left{background:var(--left)}
.key.s-previous{background:var(--previous)}.key.s-newest{background:var(--newest)}
figure{margin:0 0 1rem}
.lists{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,26rem),1fr));gap:0 1.5rem}
table{border-collapse:collapse;font-size:.95rem}
th,td{padding:.3rem .5rem;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
th{font-weight:600;white-space:nowrap;position:sticky;top:0;background:var(--bg)}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
td.name{overflow-wrap:anywhere;min-width:8rem}
.files{padding-left:1.25rem;font-size:.9rem}
.files li{overflow-wrap:anywhere}
footer{margin-top:2.5rem;color:var(--muted);font-size:.85rem}
@media print{
:root{--bg:#fff;--fg:#000;--muted:#444;--line:#bbb;--card:#f2f2f2;--members:#0072B2;--newest:#0072B2}
main{max-width:none;padding:0}
.chart-box,.table-box,.table-box.tall{overflow:visible;max-height:none}
svg.chart{min-width:0}
figure,.list{break-inside:avoid-page}
h2,h3{break-after:avoid-page}
th{position:static}
}
@page{size:A4;margin:14mm}
)css";

}  // namespace report
