#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <memory>

#include "calibration/CalibrationEntries.h"

namespace VelmoraCalibration {

namespace {

struct ParserContextDeleter {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

std::string_view nameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::vector<const xmlNode*> childElements(const xmlNode* node) {
    std::vector<const xmlNode*> elements;
    for (const xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) elements.push_back(child);
    return elements;
}

const xmlNode* firstChildNamed(const xmlNode* node, std::string_view name) {
    for (const xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && nameOf(child) == name) return child;
    return nullptr;
}

// The element's own text, when it holds only text (an entity reference or a child element
// makes it no scalar).
bool ownText(const xmlNode* node, std::string& text) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content) text += reinterpret_cast<const char*>(child->content);
        } else if (child->type != XML_COMMENT_NODE && child->type != XML_PI_NODE) {
            return false;
        }
    }
    return true;
}

EntryValue entryValue(const xmlNode* node) {
    EntryValue entry;
    if (childElements(node).empty()) {
        if (ownText(node, entry.text)) entry.kind = EntryValue::Kind::Scalar;
        return entry;
    }
    entry.kind = EntryValue::Kind::Map;
    for (std::string_view name : kMatrixFieldNames) {
        const xmlNode* child = firstChildNamed(node, name);
        if (!child) continue;
        // XML has no lists: a matrix's data is one text of numbers separated by spaces.
        FieldValue field;
        if (ownText(child, field.text)) field.kind = FieldValue::Kind::Scalar;
        entry.fields.emplace(name, std::move(field));
    }
    return entry;
}

std::string lastError(xmlParserCtxt* context) {
    const xmlError* error = xmlCtxtGetLastError(context);
    if (!error || !error->message) return "not well-formed XML";
    std::string message = error->message;
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
        message.pop_back();
    return "line " + std::to_string(error->line) + ": " + message;
}

}  // namespace

CalibrationEntries readXmlEntries(std::string_view text) {
    const std::unique_ptr<xmlParserCtxt, ParserContextDeleter> context(xmlNewParserCtxt());
    if (!context) throw std::bad_alloc();
    // No network, no external DTD, no entity substitution; libxml2's default depth and size
    // limits stay on (no XML_PARSE_HUGE); errors are kept, not printed.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    const std::unique_ptr<xmlDoc, DocumentDeleter> document(xmlCtxtReadMemory(
        context.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
    if (!document || !context->wellFormed) throw CalibrationSyntaxError(lastError(context.get()));
    // A calibration needs no document type; refusing one keeps entity expansion out entirely.
    if (document->intSubset || document->extSubset)
        throw CalibrationSyntaxError("a document type declaration is not accepted");
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root) throw CalibrationSyntaxError("no root element");
    CalibrationEntries entries;
    for (std::string_view name : kEntryNames)
        if (const xmlNode* node = firstChildNamed(root, name))
            entries.emplace(name, entryValue(node));
    return entries;
}

}  // namespace VelmoraCalibration
