// Loading an XML file and reading an element's text the way the language files are read.
#pragma once

#include <string>

#include <pugixml.hpp>

namespace ivl {

// Loads FileName into Document (UTF-8 or UTF-16, detected). Raises EXMLDocError naming the file
// and the reason when it cannot be read or is not well-formed; the document is then empty.
void LoadXmlFile(pugi::xml_document& document, const std::string& fileName);

// The element's text: "" when it has no children, the value of its one text or CDATA child,
// and EXMLDocError(kNotSingleTextNode) for anything else (child elements, mixed content).
std::string ElementText(const pugi::xml_node& element);

}  // namespace ivl
