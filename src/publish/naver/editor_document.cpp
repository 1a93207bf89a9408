#include "publish/naver/editor_document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "core/ids.hpp"
#include "generate/form/sponsor.hpp"
#include "publish/naver/editor_html.hpp"
#include "text/markdown.hpp"
#include "text/space.hpp"

namespace vl::publish::naver::editor_document {

namespace {

namespace md = text::markdown;
using md::Kind;
using md::Node;

// One stretch of a line's text with one look.
struct Run {
  std::string text;
  bool bold = false;
  bool italic = false;
  std::string link;
};
using Line = std::vector<Run>;

Line plain_line(std::string text) {
  Run r;
  r.text = std::move(text);
  return Line{std::move(r)};
}

bool line_has_text(const Line& line) {
  for (const auto& r : line) {
    if (!editor_html::is_blank(r.text)) return true;
  }
  return false;
}

std::string line_text(const Line& line) {
  std::string out;
  for (const auto& r : line) out += r.text;
  return out;
}

class Builder {
 public:
  Builder(const std::vector<PlacedResource>& resources, const TextStyle& style,
          const DisclosureLook& disclosure)
      : resources_(resources), style_(style), disclosure_(disclosure) {}

  void notice(const Node& first) {
    const auto lines = lines_of(first, false);
    if (lines.empty()) return;
    if (disclosure_.component == "quotation") {
      close_text();
      add_quotation(lines, {});
      return;
    }
    const std::string size = disclosure_.size_for(style_.body_size);
    close_text();
    for (const auto& line : lines) {
      text_value().push_back(paragraph(line, size, disclosure_.bold, std::nullopt, true));
      ++out_.paragraphs;
    }
    close_text();  // set apart from the body
  }

  // With `notice_first`, the first paragraph is the sponsorship notice; whatever else its block
  // holds (a photo, a line the reader takes for a heading) stays in the body.
  void body(std::string_view markdown, bool notice_first) {
    const Node doc = md::parse(markdown);
    const auto& blocks = doc.children;
    std::size_t i = 0;
    if (notice_first && !blocks.empty() && blocks.front().kind == Kind::paragraph) {
      notice(blocks.front());
      i = 1;
    }
    for (; i < blocks.size(); ++i) {
      const Node& b = blocks[i];
      if (b.kind == Kind::heading) {
        const auto lines = lines_of(b, true);
        if (lines.empty()) continue;
        std::vector<Line> source;
        if (i + 1 < blocks.size() && blocks[i + 1].kind == Kind::heading &&
            blocks[i + 1].level > b.level) {
          source = lines_of(blocks[++i], true);
        }
        close_text();
        add_quotation(lines, source);
        ++out_.headings;
        continue;
      }
      block(b);
    }
    close_text();
  }

  void place(const PlaceCard& card, std::string_view static_map_origin) {
    close_text();
    out_.components.push_back(place_component(card, static_map_origin, style_.align));
  }

  SeComponents finish() { return std::move(out_); }

 private:
  void drop(std::string label) {
    if (std::find(out_.dropped.begin(), out_.dropped.end(), label) == out_.dropped.end()) {
      out_.dropped.push_back(std::move(label));
    }
  }

  Json& text_value() {
    if (!open_)
      open_ = Json{
          {"id", se_id()}, {"layout", "default"}, {"value", Json::array()}, {"@ctype", "text"}};
    return (*open_)["value"];
  }

  void close_text() {
    if (open_ && !(*open_)["value"].empty()) out_.components.push_back(std::move(*open_));
    open_.reset();
  }

  // A text block joins the open component, a blank paragraph before it unless it comes first.
  void add_text_block(std::vector<Json> paragraphs) {
    if (paragraphs.empty()) return;
    Json& value = text_value();
    if (!value.empty()) {
      value.push_back(paragraph(Line{}, style_.body_size, false, std::nullopt, false));
      ++out_.paragraphs;
    }
    for (auto& p : paragraphs) {
      value.push_back(std::move(p));
      ++out_.paragraphs;
    }
  }

  Json node(const Run& r, const std::string& size, bool notice) const {
    Json style;
    style["fontFamily"] = style_.font_family;
    style["fontSizeCode"] = size;
    if (r.bold) style["bold"] = true;
    if (r.italic) style["italic"] = true;
    style["@ctype"] = "nodeStyle";
    if (notice && !disclosure_.color.empty()) style[disclosure_.color_key] = disclosure_.color;
    Json n;
    n["id"] = se_id();
    n["value"] = r.text;
    n["style"] = std::move(style);
    n["@ctype"] = "textNode";
    if (!r.link.empty()) n["link"] = Json{{"url", r.link}, {"@ctype", "urlLink"}};
    return n;
  }

  Json paragraph(const Line& line, const std::string& size, bool bold,
                 const std::optional<std::string>& list, bool notice) const {
    Json nodes = Json::array();
    for (Run r : line) {
      r.bold = r.bold || bold;
      nodes.push_back(node(r, size, notice));
    }
    if (nodes.empty()) nodes.push_back(node(Run{}, size, notice));
    Json style;
    style["align"] = style_.align;
    if (list) style["list"] = Json{{"type", *list}, {"level", 0}, {"@ctype", "paragraphListStyle"}};
    style["@ctype"] = "paragraphStyle";
    return Json{{"id", se_id()},
                {"nodes", std::move(nodes)},
                {"style", std::move(style)},
                {"@ctype", "paragraph"}};
  }

  static Json bare(const Line& line) {
    return Json{
        {"id", se_id()},
        {"nodes",
         Json::array({Json{{"id", se_id()}, {"value", line_text(line)}, {"@ctype", "textNode"}}})},
        {"@ctype", "paragraph"}};
  }

  void add_quotation(const std::vector<Line>& lines, const std::vector<Line>& source) {
    Json value = Json::array();
    for (const auto& l : lines) value.push_back(bare(l));
    Json src = nullptr;
    if (!source.empty()) {
      src = Json::array();
      for (const auto& l : source) src.push_back(bare(l));
    }
    out_.paragraphs += static_cast<int>(lines.size() + source.size());
    out_.components.push_back(Json{{"id", se_id()},
                                   {"layout", "quotation_underline"},
                                   {"value", std::move(value)},
                                   {"source", std::move(src)},
                                   {"align", style_.align},
                                   {"@ctype", "quotation"}});
  }

  void place_image(const Node& image) {
    const std::string source(text::trim(image.url));
    const int occurrence = seen_[source]++;
    const auto it = std::find_if(
        resources_.begin(), resources_.end(),
        [&](const PlacedResource& r) { return r.key == source && r.occurrence == occurrence; });
    if (it == resources_.end() || !it->component.is_object()) {
      drop("사진 없음: " + source);
      images_within(image);
      return;
    }
    Json c = it->component;
    c["id"] = se_id();
    close_text();
    if (c.value("@ctype", "") == "video") {
      c["represent"] = false;
      c["align"] = style_.align;
      ++out_.videos;
    } else {
      c["represent"] = out_.images == 0;
      ++out_.images;
    }
    out_.components.push_back(std::move(c));
    images_within(image);
  }

  // "![![a](a.jpg)](b.jpg)": the reader cannot see a photo inside a description, so it follows
  // the one that holds it rather than being lost.
  void images_within(const Node& n) {
    for (const Node& c : n.children) {
      if (c.kind == Kind::image) {
        place_image(c);
      } else {
        images_within(c);
      }
    }
  }

  // Every line of a block's inline content: a soft or hard break ends a line; images are placed
  // at once, before the block's text.
  std::vector<Line> lines_of(const Node& block, bool plain) {
    std::vector<Line> lines(1);
    State st;
    walk(block, lines, st, plain);
    std::vector<Line> kept;
    for (auto& l : lines) {
      if (line_has_text(l)) kept.push_back(std::move(l));
    }
    return kept;
  }

  struct State {
    int bold = 0;
    int italic = 0;
    std::string link;
  };

  void add_run(std::vector<Line>& lines, const State& st, std::string text) {
    Line& line = lines.back();
    Run r{std::move(text), st.bold > 0, st.italic > 0, st.link};
    if (!line.empty() && line.back().bold == r.bold && line.back().italic == r.italic &&
        line.back().link == r.link) {
      line.back().text += r.text;
    } else {
      line.push_back(std::move(r));
    }
  }

  void walk(const Node& n, std::vector<Line>& lines, State& st, bool plain) {
    for (const Node& c : n.children) {
      switch (c.kind) {
        case Kind::text:
        case Kind::code:
          add_run(lines, st, c.literal);
          break;
        case Kind::soft_break:
        case Kind::line_break:
          lines.emplace_back();
          break;
        case Kind::strong:
          ++st.bold;
          walk(c, lines, st, plain);
          st.bold = std::max(0, st.bold - 1);
          break;
        case Kind::emphasis:
          ++st.italic;
          walk(c, lines, st, plain);
          st.italic = std::max(0, st.italic - 1);
          break;
        case Kind::strikethrough:
          drop("취소선 서식");
          walk(c, lines, st, plain);
          break;
        case Kind::link: {
          const std::string before = st.link;
          if (editor_html::is_safe_target(c.url)) {
            st.link = std::string(text::trim(c.url));
          } else {
            drop("안전하지 않은 링크");
          }
          walk(c, lines, st, plain);
          st.link = before;
          break;
        }
        case Kind::html_inline:
          drop("원시 HTML");
          break;
        case Kind::image:
          place_image(c);
          break;
        default:
          walk(c, lines, st, plain);
      }
    }
  }

  // Item lines of a list at any depth, each with the outermost list's type.
  void list_lines(const Node& n, std::vector<Line>& out) {
    for (const Node& c : n.children) {
      if (c.kind == Kind::paragraph || c.kind == Kind::heading) {
        for (auto& l : lines_of(c, false)) out.push_back(std::move(l));
      } else {
        list_lines(c, out);
      }
    }
  }

  void block(const Node& b) {
    switch (b.kind) {
      case Kind::paragraph: {
        std::vector<Json> paragraphs;
        for (const auto& l : lines_of(b, false)) {
          paragraphs.push_back(paragraph(l, style_.body_size, false, std::nullopt, false));
        }
        add_text_block(std::move(paragraphs));
        return;
      }
      case Kind::list: {
        std::vector<Line> lines;
        list_lines(b, lines);
        const std::string type = b.ordered ? "number" : "bullet";
        std::vector<Json> paragraphs;
        for (const auto& l : lines) {
          paragraphs.push_back(paragraph(l, style_.body_size, false, type, false));
        }
        add_text_block(std::move(paragraphs));
        return;
      }
      case Kind::quote: {
        std::vector<Line> lines;
        list_lines(b, lines);
        if (lines.empty()) return;
        close_text();
        add_quotation(lines, {});
        return;
      }
      case Kind::code_block:
        drop("코드 블록 서식");
        for (const auto line : text::split_lines(b.literal)) {
          if (editor_html::is_blank(line)) continue;
          add_text_block({paragraph(plain_line(std::string(line)), style_.body_size, false,
                                    std::nullopt, false)});
        }
        return;
      case Kind::table: {
        if (!b.children.empty()) drop("표 서식");
        for (const Node& row : b.children) {
          std::string text;
          for (const Node& cell : row.children) {
            std::string cell_text;
            for (const auto& l : lines_of(cell, true)) {
              for (const auto& r : l) {
                const std::string_view t = text::trim(r.text);
                if (t.empty()) continue;
                if (!cell_text.empty()) cell_text += ' ';
                cell_text += t;
              }
            }
            if (editor_html::is_blank(cell_text)) continue;
            if (!text.empty()) text += " · ";
            text += cell_text;
          }
          if (text.empty()) continue;
          add_text_block(
              {paragraph(plain_line(text), style_.body_size, false, std::nullopt, false)});
        }
        return;
      }
      case Kind::divider:
        close_text();
        out_.components.push_back(Json{{"id", se_id()},
                                       {"layout", "default"},
                                       {"align", style_.align},
                                       {"@ctype", "horizontalLine"}});
        return;
      case Kind::html_block:
        drop("원시 HTML");
        return;
      default:
        return;
    }
  }

  const std::vector<PlacedResource>& resources_;
  const TextStyle& style_;
  const DisclosureLook& disclosure_;
  SeComponents out_;
  std::optional<Json> open_;
  std::map<std::string, int> seen_;  // mentions of each image source so far
};

// The notice is the body's first block as the body form splits it (a line of white space, "\r"
// included, ends it), so that the editor and the gates agree on which text it is.
bool first_block_is_disclosure(std::string_view markdown) {
  std::string block;
  std::size_t pos = 0;
  while (pos < markdown.size()) {
    std::size_t end = markdown.find('\n', pos);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (text::is_blank(line)) {
      if (block.empty()) continue;
      break;
    }
    if (!block.empty()) block += '\n';
    block += line;
  }
  return generate::form::sponsor::is_disclosure(block);
}

}  // namespace

std::string se_id() {
  const std::string h = random_uuid_hex();
  return "SE-" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" +
         h.substr(16, 4) + "-" + h.substr(20, 12);
}

DisclosureLook DisclosureLook::from_mapping(const Json& group) {
  DisclosureLook look;
  if (!group.is_object()) return look;
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    const auto it = group.find(key);
    if (it == group.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (const auto c = text_of("component"); c && (*c == "text" || *c == "quotation")) {
    look.component = *c;
  }
  if (const auto it = group.find("sizeSteps"); it != group.end() && it->is_number()) {
    const double v = it->get<double>();
    if (std::floor(v) == v && v >= 0 && v <= 4) look.size_steps = static_cast<int>(v);
  }
  if (const auto c = text_of("sizeCode")) look.size_code = *c;
  if (const auto it = group.find("bold"); it != group.end() && it->is_boolean()) {
    look.bold = it->get<bool>();
  }
  if (const auto c = text_of("color")) look.color = *c;
  if (const auto c = text_of("colorKey"); c && !c->empty()) look.color_key = *c;
  return look;
}

std::string DisclosureLook::size_for(std::string_view body_size) const {
  if (!size_code.empty()) return size_code;
  const auto it = std::find(kSizeSteps.begin(), kSizeSteps.end(), body_size);
  if (it == kSizeSteps.end()) return std::string(body_size);
  const auto at = std::min<std::size_t>(
      static_cast<std::size_t>(it - kSizeSteps.begin()) + static_cast<std::size_t>(size_steps),
      kSizeSteps.size() - 1);
  return std::string(kSizeSteps[at]);
}

Json image_component(const UploadedImage& r, std::string_view align) {
  Json c;
  c["id"] = se_id();
  c["layout"] = "default";
  c["align"] = align;
  c["src"] = r.domain + r.url + "?type=w1";
  c["internalResource"] = true;
  c["represent"] = false;
  c["path"] = r.url;
  c["domain"] = r.domain;
  c["fileSize"] = r.file_size.value_or(0);
  c["width"] = r.width.value_or(0);
  c["height"] = r.height.value_or(0);
  c["widthPercentage"] = 0;
  c["originalWidth"] = r.width.value_or(0);
  c["originalHeight"] = r.height.value_or(0);
  c["fileName"] = r.file_name;
  // The editor expects its own default here; any caption text makes it refuse the document.
  c["caption"] = nullptr;
  c["format"] = "normal";
  c["displayFormat"] = "normal";
  c["imageLoaded"] = true;
  c["contentMode"] = "normal";
  c["origin"] = Json{{"srcFrom", "local"}, {"@ctype", "imageOrigin"}};
  c["ai"] = false;
  c["@ctype"] = "image";
  return c;
}

bool PlaceCard::usable() const {
  return !place_id.empty() && !name.empty() && latitude && longitude && *latitude != 0.0 &&
         *longitude != 0.0;
}

std::string coordinate_text(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

Json place_component(const PlaceCard& card, std::string_view static_map_origin,
                     std::string_view align) {
  const std::string lng = coordinate_text(card.longitude.value_or(0));
  const std::string lat = coordinate_text(card.latitude.value_or(0));
  const std::string thumbnail =
      std::string(static_map_origin) +
      "/static.map/v2/map/staticmap.bin?caller=smarteditor&markers=pos%3A" + lng + "%20" + lat +
      "%7CviewSizeRatio%3A0.7%7Ctype%3Ad%7Ccolor%3A0x11cc73%7Csize%3Amid&w=700&h=315&scale=2&"
      "dataversion=178.43";
  Json place;
  place["placeId"] = card.place_id;
  place["name"] = card.name;
  place["address"] = card.address;
  place["latlng"] = Json{{"latitude", card.latitude.value_or(0)},
                         {"longitude", card.longitude.value_or(0)},
                         {"@ctype", "position"}};
  place["searchType"] = "s";
  place["tel"] = card.tel;
  place["@ctype"] = "place";
  Json c;
  c["id"] = se_id();
  c["layout"] = "default";
  c["align"] = align;
  c["searchEngine"] = "naver";
  c["thumbnail"] = Json{{"src", thumbnail}, {"@ctype", "thumbnail"}};
  c["places"] = Json::array({place});
  c["@ctype"] = "placesMap";
  return c;
}

SeComponents build(std::string_view markdown, const std::vector<PlacedResource>& resources,
                   const TextStyle& style, const std::optional<PlaceCard>& place,
                   const DisclosureLook& disclosure, std::string_view static_map_origin) {
  Builder b(resources, style, disclosure);
  b.body(markdown, first_block_is_disclosure(markdown));
  if (place && place->usable()) b.place(*place, static_map_origin);
  return b.finish();
}

}  // namespace vl::publish::naver::editor_document
