// Markdown shown in labels: cmark's tree written as Pango markup.
#include "widgets/ui/markdown_markup.h"

#include <cmark.h>
#include <glibmm/markup.h>

#include <memory>

namespace qzv::widgets {

namespace {
// Walks the children of a cmark node and appends their Pango markup to one shared string, calling
// itself for nested nodes; markdownMarkup() parses the text, starts the walk at the document node
// and trims the end. Block cases look at the last character of the output to start on a new line
// without leaving an empty one, so "# T" followed by a paragraph "x" gives "T\nx\n" before the
// trim. Literal text and link addresses are escaped on the way in, because a stray "<" or "&"
// would make the markup unparsable for Pango.
void appendMarkup(cmark_node* node, std::string& out, bool links) {
  for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
    switch (cmark_node_get_type(child)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        out += Glib::Markup::escape_text(cmark_node_get_literal(child) ? cmark_node_get_literal(child) : "").raw();
        break;
      case CMARK_NODE_SOFTBREAK:
        out += ' ';
        break;
      case CMARK_NODE_LINEBREAK:
        out += '\n';
        break;
      case CMARK_NODE_STRONG:
        out += "<span weight=\"700\">";
        appendMarkup(child, out, links);
        out += "</span>";
        break;
      case CMARK_NODE_EMPH:
        out += "<i>";
        appendMarkup(child, out, links);
        out += "</i>";
        break;
      case CMARK_NODE_LINK: {
        const char* url = cmark_node_get_url(child);
        if (links && url && *url) {
          out += "<a href=\"" + Glib::Markup::escape_text(url).raw() + "\">";
          appendMarkup(child, out, links);
          out += "</a>";
        } else {
          appendMarkup(child, out, links);
        }
        break;
      }
      case CMARK_NODE_ITEM:
        // One line a bullet: the item's paragraphs run inline after the bullet.
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\u2022 ";
        for (cmark_node* part = cmark_node_first_child(child); part; part = cmark_node_next(part)) {
          // A paragraph's inline content directly; nested blocks as they come.
          appendMarkup(part, out, links);
        }
        out += '\n';
        break;
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING:
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_BLOCK: {
        if (!out.empty() && out.back() != '\n') out += '\n';
        if (const char* literal = cmark_node_get_literal(child)) {
          out += Glib::Markup::escape_text(literal).raw();
        } else {
          appendMarkup(child, out, links);
        }
        out += '\n';
        break;
      }
      default:
        appendMarkup(child, out, links);
        break;
    }
  }
}
}  // namespace

std::string markdownMarkup(const std::string& markdown) { return markdownMarkup(markdown, false); }

std::string markdownMarkup(const std::string& markdown, bool links) {
  // Freeing the document node frees the whole tree, so the walk only borrows its nodes and their
  // literals; the output string holds copies.
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
  std::string out;
  // Without a document the result stays empty.
  if (doc) appendMarkup(doc.get(), out, links);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Each block ends with its own newline, which would show as an empty last line in a label: two
  // bullets leave the walk as "• a\n• b\n" and are returned as "• a\n• b".
  return out;
}

}  // namespace qzv::widgets
