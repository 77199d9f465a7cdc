#include "standin/webpages.h"

#include "service/endpoints.h"

namespace quorvin {

namespace {

// Title and body go into the page exactly as given.
std::string page(std::string_view title, std::string_view body) {
  std::string html = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  html += title;
  html += "</title>\n<style>body{font-family:sans-serif;margin:6px;font-size:12px}</style>\n";
  html += "</head>\n<body>\n";
  html += body;
  html += "\n</body>\n</html>\n";
  return html;
}

}  // namespace

std::string pathofurl(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  // Only plain http is recognised, so an https address gives an empty path.
  if (url.substr(0, scheme.size()) != scheme) return {};
  url.remove_prefix(scheme.size());
  const auto slash = url.find('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  std::string_view path = url.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

std::map<std::string, std::string> webpages(const buildconfig& cfg, const serviceseed& seed) {
  std::map<std::string, std::string> pages;
  pages[std::string(maintoppanel)] =
      page("QuorvinVPN", "<h3>QuorvinVPN 国际网络加速器</h3><p>稳定、快速的海外线路。</p>");
  pages[std::string(newspanel)] =
      page("公告", "<ul><li>新增香港、日本线路</li><li>充值卡可在客服处购买</li></ul>");
  pages[std::string(toppanel)] = page("QuorvinVPN", "<b>QuorvinVPN 12.5</b> 欢迎使用");

  const std::pair<std::string, std::string> others[] = {
      {pathofurl(cfg.supportlink), page("客服", "<h3>客服中心</h3><p>工作时间 9:00-22:00</p>")},
      {pathofurl(cfg.website), page("QuorvinVPN", "<h3>QuorvinVPN 官方网站</h3>")},
      {pathofurl(seed.service.download),
       page("下载", "<h3>下载新版客户端</h3><p>版本 " + seed.service.version + "</p>")},
  };
  for (const auto& [path, html] : others) {
    // An empty path is skipped. When paths collide, the fixed panels and then the earlier entries
    // keep their pages.
    if (!path.empty() && pages.find(path) == pages.end()) pages[path] = html;
  }
  return pages;
}

}  // namespace quorvin
