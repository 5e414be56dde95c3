/*
 * Collects the text of the table cells in an HTML page. The page is turned into UTF-8, libxml2
 * builds a document tree from it, and a recursive walk appends the text of each td element to a
 * member list. The caller gets a copy of that whole list.
 */
#include "app/HtmlParser.h"

#include "app/Log.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace {

struct ParserCtxtDeleter
{
    void operator()(htmlParserCtxtPtr ctxt) const { htmlFreeParserCtxt(ctxt); }
};
struct DocDeleter
{
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct XmlCharDeleter
{
    void operator()(xmlChar *text) const { xmlFree(text); }
};

} // namespace

QStringList HtmlParser::get_table_cells(const QString &page)
{
    const QByteArray utf8 = page.toUtf8();
    // libxml2 reads the page as a C text: it ends at the first zero byte.
    const int length = static_cast<int>(std::strlen(utf8.constData()));
    std::unique_ptr<htmlParserCtxt, ParserCtxtDeleter> ctxt(htmlNewParserCtxt());
    std::unique_ptr<xmlDoc, DocDeleter> doc;
    // NONET keeps libxml2 from loading anything over the network; the other two flags silence its
    // messages about loose markup. Without a context, doc stays null and takes the failure path
    // below.
    if (ctxt)
        doc.reset(htmlCtxtReadMemory(ctxt.get(), utf8.constData(), length, "", nullptr,
                                     HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    // A failed parse adds nothing, but cells found by earlier calls are still returned.
    if (!doc) {
        log("[ERROR] HTML PARSER :: Failed to parse data");
        return m_cells;
    }
    walk_nodes(xmlDocGetRootElement(doc.get()));
    return m_cells;
}

void HtmlParser::walk_nodes(void *start)
{
    // Depth first, iteratively over siblings: listing pages can hold
    // thousands of rows.
    for (xmlNodePtr node = static_cast<xmlNodePtr>(start); node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && node->name
            && std::strcmp(reinterpret_cast<const char *>(node->name), "td") == 0) {
            // The content is gathered from all descendants, so a cell whose link reads a.mp4 gives
            // a.mp4. libxml2 allocates the text, hence the xmlFree deleter.
            std::unique_ptr<xmlChar, XmlCharDeleter> text(xmlNodeGetContent(node));
            m_cells.append(text ? QString::fromUtf8(reinterpret_cast<const char *>(text.get())) : QString());
        }
        // Cells are descended into too: a table nested in a cell adds its own cells after the
        // outer one.
        if (node->children)
            walk_nodes(node->children);
    }
}
