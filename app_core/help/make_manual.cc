// Writes the PDF user manual of one language from the help topics that the help browser shows
// (the same manifest and Markdown texts), at build time:
//   qzv_make_manual <data folder> <language code> <output.pdf>
// The data folder holds assets/help/<code>/manifest.json and the topics; the fonts come from
// assets/fonts below it.
#include <cmark.h>

#include <fstream>
#include <iostream>

#include "help/help_content.h"
#include "printing/pdf/pdf_document.h"
#include "printing/pdf/pdf_fonts.h"

namespace {

using namespace qzv;
using printing::PdfContent;
using printing::PdfInsets;
using printing::PdfTextStyle;

// Turns one language's help manifest and Markdown topics into a PDF: a contents section, then a
// section for each topic. main loads the fonts into Styles, reads the manifest and parses one
// topic at a time with cmark; blocks walks the parsed tree and appends laid-out pieces to a vector
// that becomes the section's content. Inline markup is flattened by inlineText, so a paragraph is
// set in a single font. The document is built in memory before the output file is opened, and an
// exception along the way ends the program with code 1.
struct Styles {
  printing::PdfFontRef regular, bold, italic, mono;
  PdfTextStyle text(double size, printing::PdfFontRef font) const { return PdfTextStyle{font, {regular}, size}; }
};

// The plain text of an inline run (emphasis, code and links keep their text).
std::string inlineText(cmark_node* node) {
  std::string out;
  for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
    switch (cmark_node_get_type(child)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (const char* s = cmark_node_get_literal(child)) out += s;
        break;
      case CMARK_NODE_SOFTBREAK: out += ' '; break;
      case CMARK_NODE_LINEBREAK: out += '\n'; break;
      // Emphasis, links and images have no literal of their own, so their children supply the
      // text; an image leaves its alternative text. Inline HTML has no children and adds nothing.
      default: out += inlineText(child); break;
    }
  }
  return out;
}

// Appends to out without clearing it, so nested calls keep document order. depth counts the block
// quotes entered since the last list item, and each indents by 14: a paragraph two quotes deep
// gets 28.
void blocks(cmark_node* parent, const Styles& s, std::vector<PdfContent>& out, int depth) {
  for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING: {
        const int level = cmark_node_get_heading_level(node);
        out.push_back(printing::pdfPadding({0, level <= 1 ? 10.0 : 8.0, 0, 4},
                                           printing::pdfText(inlineText(node), s.text(level <= 1 ? 17 : 13.5, s.bold))));
        break;
      }
      case CMARK_NODE_PARAGRAPH:
        out.push_back(printing::pdfPadding({depth * 14.0, 0, 0, 6}, printing::pdfText(inlineText(node), s.text(10.5, s.regular))));
        break;
      case CMARK_NODE_LIST: {
        int number = cmark_node_get_list_start(node);
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
          std::vector<PdfContent> inner;
          // The item starts again at depth 0 because its row already carries the indent; passing
          // depth on would indent the text twice. cmark wraps item text in paragraphs, so even a
          // one-line item goes through the paragraph case.
          blocks(item, s, inner, 0);
          // Numbering follows the list's own start: a list of two items that begins at 3 gives
          // "3." and "4.".
          const std::string bullet = ordered ? std::to_string(number++) + "." : "\u2022";
          out.push_back(printing::pdfPadding(
              {depth * 14.0 + 6, 0, 0, 0},
              printing::pdfRow({printing::pdfBox(16.0, std::nullopt, printing::pdfText(bullet, s.text(10.5, s.regular))),
                                printing::pdfExpanded(printing::pdfColumn(std::move(inner)))})));
        }
        break;
      }
      case CMARK_NODE_CODE_BLOCK:
        if (const char* code = cmark_node_get_literal(node))
          out.push_back(printing::pdfPadding({depth * 14.0 + 8, 0, 0, 6}, printing::pdfText(code, s.text(9, s.mono))));
        break;
      case CMARK_NODE_BLOCK_QUOTE: blocks(node, s, out, depth + 1); break;
      case CMARK_NODE_THEMATIC_BREAK:
        out.push_back(printing::pdfPadding({0, 4, 0, 8}, printing::pdfRule(0.5, printing::PdfColor{0.6, 0.6, 0.6, 1})));
        break;
      // Node types without a case, such as HTML blocks, are left out of the manual.
      default: break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qzv_make_manual <data folder> <language code> <output.pdf>\n";
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const std::string code = argv[2];
  try {
    // The font paths below are relative to this root, so it has to be set before the first font is
    // loaded.
    printing::setPdfAssetRoot(data.string());
    Styles s;
    s.regular = printing::loadAssetFont("assets/fonts/source-sans-3/SourceSans3-Regular.ttf");
    s.bold = printing::loadAssetFont("assets/fonts/source-sans-3/SourceSans3-Bold.ttf");
    s.italic = printing::loadAssetFont("assets/fonts/source-sans-3/SourceSans3-It.ttf");
    s.mono = printing::loadAssetFont("assets/fonts/source-code-pro/SourceCodePro-Regular.ttf");
    const auto topics = help::parseHelpManifest(help::readHelpAssetText(data, help::helpManifestAsset(code)));
    printing::PdfDocument document;
    // A4 in points, 72 to the inch: 210 mm / 25.4 * 72 = 595.28, and 297 mm gives 841.89.
    const printing::PdfPageFormat a4{595.28, 841.89, PdfInsets::all(56)};
    // Refers to s instead of copying it. s is declared before document and so outlives the
    // sections that hold this footer.
    const auto footer = [&s](const printing::PdfPageContext& page) {
      return printing::pdfText(std::to_string(page.pageNumber + 1), s.text(9, s.regular), printing::PdfAlign::center);
    };
    // The contents, then each topic from a new page.
    std::vector<PdfContent> contents;
    contents.push_back(printing::pdfPadding({0, 0, 0, 16}, printing::pdfText(QZV_PRODUCT_NAME, s.text(24, s.bold))));
    for (const auto& topic : topics) {
      contents.push_back(printing::pdfPadding({0, 0, 0, 4}, printing::pdfText(topic.title, s.text(12, s.bold))));
      contents.push_back(printing::pdfPadding({12, 0, 0, 8}, printing::pdfText(topic.excerpt, s.text(10, s.regular))));
    }
    document.addSection({a4, PdfInsets::all(56), nullptr, footer, nullptr, std::move(contents)});
    for (const auto& topic : topics) {
      const std::string text = help::readHelpAssetText(data, topic.asset);
      cmark_node* root = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
      std::vector<PdfContent> content;
      blocks(root, s, content, 0);
      cmark_node_free(root);
      document.addSection({a4, PdfInsets::all(56), nullptr, footer, nullptr, std::move(content)});
    }
    const std::string bytes = document.save(QZV_PRODUCT_NAME);
    std::filesystem::create_directories(std::filesystem::path(argv[3]).parent_path());
    // Opening truncates an existing manual, so it waits until save has returned: an error while
    // building leaves the former file as it was.
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened also ends here, since writing to an unopened stream sets its
    // error state.
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "qzv_make_manual: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
