// A plain second index of a document, built step by step on ScanNode with nothing but loops
// over a vector of records, with plain navigation and value readers over it. The fuzz target
// and the tests hold CXmlDoc to it: every record word, the error text, every move and every
// value must agree. Speed is no concern here; being easy to check by reading is.
#ifndef VARNOTTE_TESTS_XML_XML_REFERENCE_H
#define VARNOTTE_TESTS_XML_XML_REFERENCE_H

#include "xml/xml_doc.h"

#include <string>
#include <vector>

namespace varnotte {
namespace reference {

class CReferenceDoc {
  public:
    // Indexes text (up to its first zero byte; null reads as empty) as SetText does.
    explicit CReferenceDoc(const char* text);

    bool CheckDocument() const;
    const std::string& ErrorText() const { return m_errorText; }
    const std::vector<ElementRecord>& Records() const { return m_records; }

    bool FindElement(const char* name);
    bool EnterElement();
    bool LeaveElement();
    int ParentPosition() const { return m_parentPos; }
    int CurrentPosition() const { return m_currentPos; }
    int ChildPosition() const { return m_childPos; }

    std::string GetElementTextAt(int record) const;
    std::string GetAttributeAt(int record, const char* name) const;
    std::string GetElementText() const { return GetElementTextAt(m_currentPos); }
    std::string GetAttribute(const char* name) const { return GetAttributeAt(m_currentPos, name); }
    std::string DecodeEntities(int start, int length) const;

  private:
    struct OpenTag {
        ScannedNode node;
        int record;
    };

    int ParseChildren(int parent);
    void AppendChild(int parent, int d);
    void NoteFault(int current, const std::string& message);
    // Closes the innermost open element as not ended; endTag is null at the end of the text.
    void CloseNotEnded(const ScannedNode* endTag, int endNameStart, int endNameLength);

    std::string m_text;
    std::string m_errorText;
    std::vector<ElementRecord> m_records;
    std::vector<OpenTag> m_open;
    int m_current = 0; // the current open element during indexing
    int m_parentPos = 0;
    int m_currentPos = 0;
    int m_childPos = 0;
};

} // namespace reference
} // namespace varnotte

#endif // VARNOTTE_TESTS_XML_XML_REFERENCE_H
