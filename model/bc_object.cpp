/*
 * Turns typed records into XML and into look-up queries. Callers build an object by appending text
 * fields, references to other objects and collections, and the order of appending is the order of
 * output. Writing an object prints its own text fields in full but other objects only by ID, so
 * each object it refers to needs setID before writing starts; an ID of -1 raises TextError partway
 * through the output. The query writer walks the same lists but takes only key members and leaves
 * collections out. Reads by index share one bounds check.
 */
#include "model/bc_object.h"

#include <new>

#include "text/text.h"

namespace keelson {

namespace {

// Writes `unit` `count` times.
void writeIndent(std::ostream& stream, const std::string& unit, int count) {
  for (int i = 0; i < count; ++i) stream << unit;
}

// "<tag id="N"/>" and a line end, flushed.
void writeReference(std::ostream& stream, const std::string& tag, std::int32_t id) {
  stream << '<' << xmlEscape(tag) << " id=\"" << std::to_string(id) << "\"/>\n" << std::flush;
}

// With three elements, indexes 0 to 2 return shared ownership of the element, while -1 and 3
// return an empty pointer. The sign is tested before the cast, so only non-negative values are
// converted to the unsigned size type.
template <typename T>
std::shared_ptr<T> elementAt(const std::vector<std::shared_ptr<T>>& list, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
  return list[static_cast<std::size_t>(index)];
}

}  // namespace

// ---- BCField ----

BCField::BCField(const std::string& name, const std::string& value, bool isKey)
    : name_(name), value_(value), key_(isKey) {}

void BCField::writeXML(std::ostream& stream) const {
  // Escaped once and used for both tags, so the opening and closing names match.
  const std::string tag = xmlEscape(name_);
  stream << '<' << tag << '>' << xmlEscape(value_) << "</" << tag << ">\n" << std::flush;
}

// ---- BCObjectField ----

BCObjectField::BCObjectField(const std::string& name, std::shared_ptr<BCObject> object, bool isKey)
    : name_(name), object_(std::move(object)), key_(isKey) {
  if (!object_) throw TextError("NULL pointer passed to BCObjectField");
}

// The ID is read at the time of writing, so an object can be attached first and receive its ID
// later. The test comes before any output here, but BCObject::writeXML has already written the
// indentation when this throws.
void BCObjectField::writeXML(std::ostream& stream) const {
  const std::int32_t id = object_->getID();
  if (id == -1) {
    throw TextError(
        "ERROR: writeXML called before a valid ID has been given for an object of class: " +
        object_->getTypeName());
  }
  writeReference(stream, name_, id);
}

// ---- BCObject ----

BCObject::BCObject(const std::string& typeName) : typeName_(typeName) {}

// Adding a name twice gives two XML lines and, when both are keys, two pairs in the query.
void BCObject::setField(const std::string& name, const std::string& value, bool isKey) {
  fields_.push_back(std::make_shared<BCField>(name, value, isKey));
}

// The member is complete before it joins the list, so a failed allocation of it leaves the object
// unchanged. Its key flag is set, so generateSearchQuery needs the ID of the added object.
void BCObject::addSubObject(std::shared_ptr<BCObject> object, const std::string& name) {
  if (!object) throw TextError("NULL pointer error in addSubObject");
  std::shared_ptr<BCObjectField> member;
  try {
    member = std::make_shared<BCObjectField>(name, std::move(object), true);
  } catch (const std::bad_alloc&) {
    throw TextError("ERROR: Out of memory in addSubObject");
  }
  subObjects_.push_back(std::move(member));
}

void BCObject::addSubObjectCollection(std::shared_ptr<BCObjectCollection> collection) {
  if (!collection) throw TextError("NULL pointer error in addSubObjectCollection");
  collections_.push_back(std::move(collection));
}

int BCObject::getNumFields() const {
  return static_cast<int>(fields_.size());
}

std::shared_ptr<BCField> BCObject::getField(int index) const {
  return elementAt(fields_, index);
}

int BCObject::getNumSubObjects() const {
  return static_cast<int>(subObjects_.size());
}

std::shared_ptr<BCObjectField> BCObject::getSubObject(int index) const {
  return elementAt(subObjects_, index);
}

int BCObject::getNumCollections() const {
  return static_cast<int>(collections_.size());
}

std::shared_ptr<BCObjectCollection> BCObject::getCollection(int index) const {
  return elementAt(collections_, index);
}

// At level 1 the tags get one indent and the members two. An exception from a member leaves the
// opening tag in the stream without its closing tag.
void BCObject::writeXML(std::ostream& stream, const std::string& unit, int level) const {
  const std::string tag = xmlEscape(typeName_);
  writeIndent(stream, unit, level);
  stream << '<' << tag << ">\n";
  for (const auto& field : fields_) {
    writeIndent(stream, unit, level + 1);
    field->writeXML(stream);
  }
  for (const auto& member : subObjects_) {
    writeIndent(stream, unit, level + 1);
    member->writeXML(stream);
  }
  // A collection spans several lines and indents each itself, so it takes the level instead of a
  // prepared indent.
  for (const auto& collection : collections_) collection->writeXML(stream, unit, level + 1);
  writeIndent(stream, unit, level);
  stream << "</" << tag << ">\n";
}

void BCObject::writeID_XML(std::ostream& stream) const {
  if (id_ == -1) {
    throw TextError(
        "ERROR: writeID_XML called before a valid ID has been given for an object of class: " +
        typeName_);
  }
  writeReference(stream, typeName_, id_);
}

// A type T with the key field Name = A and a key member Library whose object has ID 7 gives
// "T?Name=A&LibraryID=7&". The last "&" stays, and the type name is written without encoding.
void BCObject::generateSearchQuery(std::ostream& stream) const {
  stream << typeName_ << '?';
  for (const auto& field : fields_) {
    if (!field->isKey()) continue;
    stream << urlEncode(field->getName()) << '=' << urlEncode(field->getValue()) << '&';
  }
  for (const auto& member : subObjects_) {
    if (!member->isKey()) continue;
    const auto object = member->getObject();
    const std::int32_t id = object->getID();
    if (id == -1) {
      throw TextError(
          "ERROR: generateSearchQuery called before a valid ID has been given for field: " +
          member->getName() + ", of class: " + object->getTypeName());
    }
    stream << urlEncode(member->getName()) << "ID=" << std::to_string(id) << '&';
  }
}

// ---- BCObjectCollection ----

BCObjectCollection::BCObjectCollection(const std::string& name, const std::string& elementType)
    : name_(name), elementType_(elementType) {}

// The type is compared by its name string, not by C++ class. The empty reference is rejected first
// because that comparison dereferences it.
void BCObjectCollection::addObject(std::shared_ptr<BCObject> object) {
  if (!object) throw TextError("NULL pointer error in addObject");
  if (object->getTypeName() != elementType_) {
    throw TextError("ERROR: Attempted to add an object of type " + object->getTypeName() +
                    " to a collection of type " + elementType_);
  }
  objects_.push_back(std::move(object));
}

int BCObjectCollection::getNumObjects() const {
  return static_cast<int>(objects_.size());
}

std::shared_ptr<BCObject> BCObjectCollection::getObject(int index) const {
  return elementAt(objects_, index);
}

// An empty collection still writes its opening and closing tags. A member without an ID stops the
// output after the lines before it.
void BCObjectCollection::writeXML(std::ostream& stream, const std::string& unit, int level) const {
  const std::string tag = xmlEscape(name_);
  writeIndent(stream, unit, level);
  stream << '<' << tag << ">\n";
  for (const auto& object : objects_) {
    writeIndent(stream, unit, level + 1);
    object->writeID_XML(stream);
  }
  writeIndent(stream, unit, level);
  stream << "</" << tag << ">\n";
}

// ---- text helpers ----

std::string urlEncode(const std::string& text) {
  return text::percentEncode(text);
}

std::string xmlEscape(const std::string& text) {
  return text::escapeXml(text, text::kRecordXml);
}

}  // namespace keelson
