/*
 * Turns a posted XML body into a Record and writes records back as XML. parseRecord first checks
 * the raw bytes and the markup, then lets rapidxml build a tree in a private buffer, and then
 * walks the root's children, matching each name against the rules of the record type. A collection
 * becomes a run of adjacent members with one name, and recordXml relies on that run to rebuild the
 * element around it. The tree and the string views taken from it point into the buffer, so what
 * goes into the Record is copied.
 */
#include "server/api/record_xml.h"

#include <set>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "model/bc_object.h"
#include "results/fields.h"
#include "server/http/request_error.h"
#include "server/text/text.h"

namespace keelson::server {

namespace {

using Node = rapidxml::xml_node<>;

std::string_view nameOf(const Node* node) {
  return std::string_view(node->name(), node->name_size());
}

std::string_view valueOf(const Node* node) {
  return std::string_view(node->value(), node->value_size());
}

// A name as it may appear in a message: at most 64 bytes, printable.
std::string quoted(std::string_view name) {
  return "'" + printable(name.substr(0, 64)) + "'";
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Lets through only what records are made of: elements with attributes and text, after an
// optional byte-order mark and XML declaration. The parser descends once per element level;
// deeper nesting than a record has is refused before it runs.
void checkMarkup(std::string_view body, std::size_t maxDepth) {
  // The byte-order mark is three bytes long. `start` also skips white space, but only to find the
  // declaration; without one, the scan begins at `i`.
  std::size_t i = body.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  std::size_t start = i;
  while (start < body.size() && isSpace(body[start])) ++start;
  // The white space after the name is required, so a processing instruction whose name merely
  // begins with xml is left for the loop below to refuse.
  if (body.substr(start, 5) == "<?xml" && start + 5 < body.size() && isSpace(body[start + 5])) {
    const std::size_t end = body.find("?>", start);
    if (end == std::string_view::npos) badRequest("malformed XML: unterminated XML declaration");
    // The scan resumes behind the declaration, because the loop would otherwise refuse its opening
    // question mark.
    i = end + 2;
  }
  std::size_t depth = 0;
  const std::size_t n = body.size();
  for (; i < n; ++i) {
    if (body[i] != '<') continue;
    // CDATA sections, comments and DOCTYPE all begin with an exclamation mark after the angle
    // bracket, so this one test covers them.
    if (i + 1 < n && (body[i + 1] == '!' || body[i + 1] == '?')) {
      badRequest("XML comments, declarations, CDATA and processing instructions are not accepted");
    }
    if (i + 1 < n && body[i + 1] == '/') {
      // The depth is unsigned; a stray closing tag must not take it below 0, where it would wrap
      // round and be refused as too deep. Mismatched tags are left to the parser.
      if (depth > 0) --depth;
      const std::size_t close = body.find('>', i);
      if (close == std::string_view::npos) return;  // the parser reports it
      i = close;
      continue;
    }
    // With maxDepth 8, eight elements may be open inside each other and the ninth is refused.
    if (++depth > maxDepth) {
      badRequest("XML nested deeper than " + std::to_string(maxDepth) + " levels");
    }
    ++i;
    char previous = '\0';
    while (i < n && body[i] != '>') {
      if (body[i] == '"' || body[i] == '\'') {
        // Jumps over a quoted attribute value, so that an angle bracket or a slash inside it is
        // not taken for the end of the tag.
        const std::size_t close = body.find(body[i], i + 1);
        if (close == std::string_view::npos) return;  // the parser reports it
        i = close;
      }
      previous = body[i];
      ++i;
    }
    // A slash right before the end means an element that closes itself, so the level counted above
    // is taken back. For a lone empty element the depth goes from 0 to 1 and back to 0.
    if (i < n && previous == '/') --depth;
  }
}

void checkValue(std::string_view name, std::string_view value, const RecordLimits& limits) {
  if (value.size() > limits.maxValueLength) {
    badRequest("the value of " + quoted(name) + " is longer than " +
               std::to_string(limits.maxValueLength) + " bytes");
  }
  if (!isValidUtf8(value)) badRequest("the value of " + quoted(name) + " is not valid UTF-8");
  if (!hasOnlyXmlCharacters(value)) {
    badRequest("the value of " + quoted(name) + " holds a control character");
  }
}

// <name id="N"/>: the ID of a reference or of a collection element.
std::int32_t referenceTarget(const Node* node, std::string_view what) {
  const auto* attribute = node->first_attribute();
  // Exactly one attribute, named id, and no content: anything more is refused rather than silently
  // dropped.
  if (attribute == nullptr || std::string_view(attribute->name(), attribute->name_size()) != "id" ||
      attribute->next_attribute() != nullptr || node->first_node() != nullptr ||
      node->value_size() != 0) {
    badRequest(std::string(what) + " " + quoted(nameOf(node)) + " must be written <" +
               printable(nameOf(node).substr(0, 64)) + " id=\"N\"/>");
  }
  const auto id = parseRecordId(std::string_view(attribute->value(), attribute->value_size()));
  if (!id) {
    badRequest(std::string(what) + " " + quoted(nameOf(node)) +
               " needs an id between 1 and 2147483647");
  }
  return *id;
}

Member fieldMember(const Node* node, std::string_view name, const RecordLimits& limits) {
  // An attribute suggests that the client meant a reference, and the message says so.
  if (node->first_attribute() != nullptr) {
    badRequest(quoted(name) + " is not a reference of this record type");
  }
  for (const Node* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    if (child->type() == rapidxml::node_element)
      badRequest("the field " + quoted(name) + " holds elements");
  }
  // rapidxml gives an element the text of its first data node. Child elements are refused above
  // and comments and CDATA by checkMarkup, so the text is not split over several nodes.
  const std::string_view value = valueOf(node);
  // The whole body was checked before parsing, but the parser has since expanded character
  // references: one for code 1 is plain ASCII in the body and becomes a control character only
  // here.
  checkValue(name, value, limits);
  Member member;
  member.kind = MemberKind::Field;
  member.name = std::string(name);
  member.value = std::string(value);
  return member;
}

// Adds one member per element, all under the collection's name and next to each other. `count` is
// the caller's running total, in which the collection itself already counts as one: with a limit
// of 2000, a collection that is the record's only member can hold 1999 elements.
void appendCollection(const Node* node, const CollectionRule& rule, std::vector<Member>& members,
                      std::size_t& count, const RecordLimits& limits) {
  if (node->first_attribute() != nullptr) {
    badRequest("the collection " + quoted(rule.name) + " takes no attributes");
  }
  bool empty = true;
  for (const Node* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    // rapidxml makes no data node from white space alone, so indentation between the elements
    // passes and real text does not.
    if (child->type() != rapidxml::node_element) {
      badRequest("the collection " + quoted(rule.name) + " holds text");
    }
    if (nameOf(child) != rule.elementType) {
      badRequest("the collection " + quoted(rule.name) + " holds only " +
                 std::string(rule.elementType) + " references, not " + quoted(nameOf(child)));
    }
    if (++count > limits.maxMembers) {
      badRequest("more than " + std::to_string(limits.maxMembers) + " members");
    }
    Member member;
    member.kind = MemberKind::Collection;
    member.name = std::string(rule.name);
    member.target = referenceTarget(child, "the collection element");
    members.push_back(std::move(member));
    empty = false;
  }
  // An empty collection still leaves a trace: one member whose target stays unset, which recordXml
  // and Api::create recognize as target 0.
  if (empty) {
    Member member;
    member.kind = MemberKind::Collection;
    member.name = std::string(rule.name);
    members.push_back(std::move(member));
  }
}

void indent(std::string& out, int level) {
  out.append(static_cast<std::size_t>(level), '\t');
}

}  // namespace

Record parseRecord(std::string_view body, const RecordType& type, const RecordLimits& limits) {
  if (!isValidUtf8(body)) badRequest("the body is not valid UTF-8");
  if (!hasOnlyXmlCharacters(body)) badRequest("the body holds a control character");
  // Must run before the parser, which recurses once per level and would use up the stack on deep
  // nesting.
  checkMarkup(body, limits.maxDepth);

  // The parser works in place on a zero-terminated copy.
  std::vector<char> buffer(body.begin(), body.end());
  buffer.push_back('\0');
  rapidxml::xml_document<> document;
  try {
    // Without this flag rapidxml does not compare the name of a closing tag with that of its
    // opening tag.
    document.parse<rapidxml::parse_validate_closing_tags>(buffer.data());
  } catch (const rapidxml::parse_error& error) {
    // The buffer is a copy of the body from its first byte, so this offset is also the position in
    // what the client sent.
    const auto offset = error.where<char>() - buffer.data();
    badRequest(std::string("malformed XML: ") + error.what() + " at byte " +
               std::to_string(offset));
  }

  // The XML declaration makes no node under these parse flags, so the first node is the record
  // itself.
  const Node* root = document.first_node();
  if (root == nullptr || root->type() != rapidxml::node_element)
    badRequest("the body holds no record");
  if (root->next_sibling() != nullptr) badRequest("the body holds more than one record");
  if (nameOf(root) != type.name) {
    badRequest("the record " + quoted(nameOf(root)) + " is not a " + std::string(type.name));
  }
  if (root->first_attribute() != nullptr) badRequest("the record element takes no attributes");

  Record record;
  record.type = std::string(type.name);
  // Names seen so far among the references, collections and key fields. It serves twice: to refuse
  // repeats, and after the loop to find required members that are missing. The views point into
  // `buffer`, which outlives the set's use.
  std::set<std::string_view> unique;
  std::size_t count = 0;
  bool hasFigure = false;
  for (const Node* node = root->first_node(); node != nullptr; node = node->next_sibling()) {
    if (node->type() != rapidxml::node_element)
      badRequest("the record holds text outside its members");
    const std::string_view name = nameOf(node);
    if (!isMemberName(name, limits.maxNameLength)) {
      badRequest("the member name " + quoted(name) + " is not 1 to " +
                 std::to_string(limits.maxNameLength) + " letters, digits or underscores");
    }
    if (++count > limits.maxMembers) {
      badRequest("more than " + std::to_string(limits.maxMembers) + " members");
    }
    const ReferenceRule* reference = type.reference(name);
    const CollectionRule* collection = type.collection(name);
    // Other fields, such as figures, are not entered here and may occur more than once.
    const bool mustBeUnique = reference != nullptr || collection != nullptr || type.keyField(name);
    if (mustBeUnique && !unique.insert(name).second)
      badRequest("the member " + quoted(name) + " occurs twice");
    if (reference != nullptr) {
      Member member;
      member.kind = MemberKind::Reference;
      member.name = std::string(name);
      member.target = referenceTarget(node, "the reference");
      record.members.push_back(std::move(member));
    } else if (collection != nullptr) {
      appendCollection(node, *collection, record.members, count, limits);
    } else if (type.definesField(name)) {
      record.members.push_back(fieldMember(node, name, limits));
      hasFigure = hasFigure || results::isFigureField(name);
    } else {
      // The body is well formed but does not fit the type, hence 422 where the checks of form give
      // 400.
      throw RequestError(422, "a " + std::string(type.name) + " has no member " + quoted(name));
    }
  }

  for (const KeyField& field : type.keyFields) {
    if (field.required && unique.count(field.name) == 0) {
      badRequest("the field " + quoted(field.name) + " is missing");
    }
  }
  for (const ReferenceRule& reference : type.references) {
    if (reference.required && unique.count(reference.name) == 0) {
      badRequest("the reference " + quoted(reference.name) + " is missing");
    }
  }
  if (type.figures && !hasFigure) {
    throw RequestError(422, "a " + std::string(type.name) +
                                " holds at least one figure (such as FillRect_16x16_MP_s)");
  }
  return record;
}

std::string recordXml(const Record& record, const RecordType& type, int level) {
  std::string out;
  indent(out, level);
  out += '<';
  out += record.type;
  out += ">\n";
  indent(out, level + 1);
  out += "<ID>" + std::to_string(record.id) + "</ID>\n";
  const auto& members = record.members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& member = members[i];
    switch (member.kind) {
      case MemberKind::Field:
        indent(out, level + 1);
        // Parsing expanded the entities, so the value has to be escaped again on the way out.
        out += "<" + member.name + ">" + xmlEscape(member.value) + "</" + member.name + ">\n";
        break;
      case MemberKind::Reference:
        indent(out, level + 1);
        out += "<" + member.name + " id=\"" + std::to_string(member.target) + "\"/>\n";
        break;
      case MemberKind::Collection: {
        // A collection is stored as a run of members with the same name. The first of the run
        // opens the element and the last closes it: two Libraries members with targets 20 and 21
        // give one Libraries element with two lines in it. A run of one is both first and last.
        const bool first = i == 0 || members[i - 1].kind != MemberKind::Collection ||
                           members[i - 1].name != member.name;
        const bool last = i + 1 == members.size() ||
                          members[i + 1].kind != MemberKind::Collection ||
                          members[i + 1].name != member.name;
        if (first) {
          indent(out, level + 1);
          out += "<" + member.name + ">\n";
        }
        // Target 0 stands for the empty collection: its opening and closing lines are written with
        // nothing between them.
        if (member.target != 0) {
          const CollectionRule* rule = type.collection(member.name);
          // A collection that the type does not define is still written, with a general element
          // name.
          const std::string element =
              rule != nullptr ? std::string(rule->elementType) : std::string("Record");
          indent(out, level + 2);
          out += "<" + element + " id=\"" + std::to_string(member.target) + "\"/>\n";
        }
        if (last) {
          indent(out, level + 1);
          out += "</" + member.name + ">\n";
        }
        break;
      }
    }
  }
  indent(out, level);
  out += "</" + record.type + ">\n";
  return out;
}

std::string listXml(const Record& record, const RecordType& type) {
  return "<" + std::string(kListElement) + ">\n" + recordXml(record, type, 1) + "</" +
         std::string(kListElement) + ">\n";
}

std::string emptyListXml() {
  return "<" + std::string(kListElement) + "/>\n";
}

}  // namespace keelson::server
