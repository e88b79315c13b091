/*
 * Runs short scripts of navigation calls against small documents and checks what each call returns
 * and where it leaves the position. A table row holds one document and its steps; FollowSteps
 * loads the document into a new CXmlDoc and carries out the steps in order, so a step depends on
 * the position left by those before it. The parameterized test follows a row twice, once for each
 * way of passing a name to FindElement, and both passes must meet the same expectations.
 */
#include "row_name.h"
#include "xml/xml_doc.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace varnotte;

// A walk is a list of steps: "F name" FindElement succeeds, "!F name" it fails, "F" and "!F"
// with no name, "E"/"!E" EnterElement, "L"/"!L" LeaveElement, "T text" GetElementText is text,
// "A name=value" GetAttribute of name is value, "C name=n" CountElements of name is n (and
// nothing moves), "@n" the current position is record n. Every
// walk runs twice: with names as C strings and with names prepared as CElementName.
struct WalkRow {
    const char* name;
    std::string text;
    std::vector<std::string> steps;
};

class WalkTable : public testing::TestWithParam<WalkRow> {};

void FollowSteps(const WalkRow& row, bool prepared) {
    CXmlDoc doc;
    // The result is not checked because some rows load text that SetText need not accept, such as
    // the empty document or one with an element left open. Such rows test that navigation still
    // works on whatever was indexed.
    doc.SetText(row.text.c_str());
    for (const std::string& step : row.steps) {
        SCOPED_TRACE(step);
        const bool negated = step[0] == '!';
        const std::string op = negated ? step.substr(1) : step;
        // The argument starts after the letter and one separator, so further blanks belong to it:
        // "A yylxdm= 01 " expects the value with both blanks. "T " has nothing behind the
        // separator and expects an empty text.
        const std::string argument = op.size() > 2 ? op.substr(2) : std::string();
        const int before = doc.CurrentPosition();
        const int parentBefore = doc.ParentPosition();
        switch (op[0]) {
        case 'F': {
            // A bare "F" passes a null pointer, which asks for the next element of whatever name.
            const char* name = op.size() > 1 ? argument.c_str() : nullptr;
            EXPECT_EQ(prepared ? doc.FindElement(CElementName(name)) : doc.FindElement(name),
                      !negated);
            break;
        }
        case 'E':
            EXPECT_EQ(doc.EnterElement(), !negated);
            break;
        case 'L':
            EXPECT_EQ(doc.LeaveElement(), !negated);
            break;
        case 'T':
            EXPECT_EQ(doc.GetElementText(), argument);
            break;
        case 'A': {
            // The split is at the first '=', so a value may contain '=' but a name in a step may
            // not.
            const std::size_t equals = argument.find('=');
            EXPECT_EQ(doc.GetAttribute(argument.substr(0, equals).c_str()),
                      argument.substr(equals + 1));
            break;
        }
        case 'C': {
            const std::size_t equals = argument.find('=');
            // The remembered child is compared as well, since a count that dropped it would change
            // where a later EnterElement lands.
            const int child = doc.ChildPosition();
            EXPECT_EQ(doc.CountElements(argument.substr(0, equals).c_str()),
                      std::stoi(argument.substr(equals + 1)));
            EXPECT_EQ(doc.CurrentPosition(), before);
            EXPECT_EQ(doc.ParentPosition(), parentBefore);
            EXPECT_EQ(doc.ChildPosition(), child);
            break;
        }
        case '@':
            EXPECT_EQ(doc.CurrentPosition(), std::stoi(op.substr(1)));
            break;
        default:
            // FAIL returns from this function only, so a mistyped step ends this pass and the test
            // goes on with the other kind of name.
            FAIL() << "unknown step";
        }
        if (negated) {
            EXPECT_EQ(doc.CurrentPosition(), before) << "a failed step moves nothing";
            EXPECT_EQ(doc.ParentPosition(), parentBefore);
        }
    }
}

TEST_P(WalkTable, FollowsTheSteps) {
    // FollowSteps builds its own document, so the second pass starts before the root again and not
    // where the first one stopped.
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared names" : "C string names");
        FollowSteps(GetParam(), prepared);
    }
}

const char kInvoice[] = "<business><body yylxdm=' 01 '><input><fpdm>1</fpdm><fphm>2</fphm>"
                        "</input></body></business>";

// Numbers after '@' count start tags in document order from 1: in "<r><b/><a/></r>" the record of
// a is 3. Counts cover the siblings still ahead and not their children. In
// CountsWhatFindWouldFindFromHere the g elements under r are records 2, 4, 5 and 8, which gives 4
// at first and 3 once record 2 is current; the g inside record 5 is left out.
const WalkRow kWalkRows[] = {
    {"EmptyDocument", "", {"!F a", "!F", "T ", "!E", "!L"}},
    {"EnvelopeDownAndOut",
     kInvoice,
     {"F business", "E", "F body", "A yylxdm= 01 ", "E", "F input", "E", "F fpdm", "T 1", "L", "L",
      "L", "!L", "@1"}},
    {"OnlyForwardInDocumentOrder", "<r><b/><a/></r>", {"F r", "E", "F a", "@3", "!F b", "@3"}},
    {"MissingElementKeepsPosition",
     kInvoice,
     {"F business", "E", "F body", "E", "F input", "E", "!F skpbh", "F fpdm", "!F fpdm", "F fphm",
      "T 2"}},
    {"NextWithoutName", "<r><a/><b/></r>", {"F r", "E", "F", "@2", "F", "@3", "!F"}},
    {"CountsWhatFindWouldFindFromHere",
     "<r><g/><x/><g/><g><g/></g><gg/><g x='1'/></r>",
     {"F r", "E", "C g=4", "C g[1]=4", "C gg=1", "C x=1", "F g", "C g=3", "F x", "C g=3", "C =4",
      "C y=0", "@3"}},
    {"PathSuffixIsIgnored", "<r><body/></r>", {"F r", "E", "F body/x", "@2"}},
    {"PrefixDoesNotMatch", "<r><body/></r>", {"F r", "E", "!F bod"}},
    {"EnterWithoutCurrent", "<r/>", {"!E", "F r", "E", "!F", "L", "@1"}},
    {"EnterAfterLeaveReturnsToRememberedChild",
     "<r><a><x/><y/></a></r>",
     {"F r", "E", "F a", "E", "F y", "@4", "L", "@2", "E", "@4", "!F", "L", "!F", "@2"}},
    {"FindForgetsRememberedChild",
     "<r><a><x/><y/></a><a><z/></a></r>",
     {"F r", "E", "F a", "E", "F y", "L", "F a", "@5", "E", "F", "@6"}},
    {"RootFoundAgainAfterLeave", "<r><a/></r>", {"F r", "E", "F a", "L", "!F r", "@1"}},
    {"MissingWrapperSearchesAtTopLevel",
     "<body><input><fplxdm>009</fplxdm></input></body>",
     {"!F business", "!E", "F body", "E", "F input", "E", "F fplxdm", "T 009"}},
    {"SiblingsOfNotEndedElementAreFound", "<r><g><a>1</a></r>", {"F r", "E", "F g", "F a", "T 1"}},
    {"GbkTrailBytesInNames",
     "<r><a\x81\\>1</a\x81\\><a\x81[>2</a\x81[><a\x81]>3</a\x81]><a\x81<>4</a\x81<>"
     "<a\x81>>5</a\x81>></r>",
     {"F r", "E", "F a\x81\\", "T 1", "F a\x81[", "T 2", "F a\x81]", "T 3", "F a\x81<", "T 4",
      "F a\x81>", "T 5", "@6"}},
    {"GbkNameIsNotItsPrefix", "<r><a\x81\\/></r>", {"F r", "E", "!F a", "!F a\x81"}},
    {"BracketSuffixIsIgnored", "<r><ab/><a/></r>", {"F r", "E", "F a[2]", "@3"}},
    {"NamesAroundEightAndSixteenBytes",
     "<r><abcdefghi/><abcdefgh/><abcdefghijklmnopq/><abcdefghijklmnop/><abcdefghijklmnop x/>"
     "<abcdefghijklmnopq/></r>",
     {"F r", "E", "F abcdefghi", "@2", "F abcdefgh", "@3", "F abcdefghijklmnop", "@5",
      "F abcdefghijklmnop", "@6", "F abcdefghijklmnopq", "@7", "!F abcdefgh"}},
    {"PrefixesFollowedByGreaterThan",
     "<r><abcdefgh>1</abcdefgh><abcdefg>2</abcdefg><ab>3</ab><a>4</a><a x='5'>5</a><a/></r>",
     {"F r", "E", "F abcdefg", "T 2", "F a", "T 4", "F a", "T 5", "F a", "@7", "!F ab"}},
    {"NameBeforeGbkCharacter", "<r><ab\x81\x40/><ab/></r>", {"F r", "E", "F ab", "@3"}},
    {"NameNearTheEndOfTheText", "<r><longername/>", {"F r", "!F longer", "F longername", "@2"}},
    // A given name longer than the text behind the candidate is compared within the text.
    {"GivenNameLongerThanTheTextLeft",
     "<r><bbbbbbbbbbbbbbbb/><a/></r>",
     {"F r", "E", "!F abcdefghijklmnop", "!F abcdefghijklmnopq", "F a", "@3"}},
    {"ElementNamedByItsLeadingBytes",
     "<r><a=b/><a?/><a\\/><a\x81=/></r>",
     {"F r", "E", "F a", "@2", "F a", "@3", "F a", "@4", "!F a", "F a\x81=", "@5"}},
};

// The last argument is the functor that gtest calls for the name of each row's test. gtest wants
// these names unique within the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Navigation, WalkTable, testing::ValuesIn(kWalkRows), RowName());

} // namespace
