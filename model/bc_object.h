// The result model: typed objects with text fields, references to other objects and
// collections, each with the ID the results server gave it. The server client looks objects
// up with generateSearchQuery and submits them in their XML form (writeXML).
//
// Every object, member and collection lives on the heap behind std::shared_ptr. Failures are
// raised as keelson::TextError carrying the message.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/text_error.h"

namespace keelson {

class BCObject;
class BCObjectCollection;

// A named text member. Written as one XML line "<name>value</name>".
class BCField {
 public:
  BCField(const std::string& name, const std::string& value, bool isKey);
  virtual ~BCField() = default;

  const std::string& getName() const { return name_; }
  const std::string& getValue() const { return value_; }
  bool isKey() const { return key_; }

  // One line, no indentation, followed by a line end and a flush. Never fails.
  void writeXML(std::ostream& stream) const;

 private:
  std::string name_;
  std::string value_;
  bool key_;
};

// A named reference to another object; written as a reference to that object's ID.
class BCObjectField {
 public:
  // Throws TextError "NULL pointer passed to BCObjectField" for an empty reference.
  BCObjectField(const std::string& name, std::shared_ptr<BCObject> object, bool isKey);
  virtual ~BCObjectField() = default;

  const std::string& getName() const { return name_; }
  std::shared_ptr<BCObject> getObject() const { return object_; }
  bool isKey() const { return key_; }

  // One line "<name id="N"/>", no indentation. Throws (writing nothing) while the referenced
  // object has no ID (-1).
  void writeXML(std::ostream& stream) const;

 private:
  std::string name_;
  std::shared_ptr<BCObject> object_;
  bool key_;
};

// A typed object: text fields, object fields and collections, each list in the order added,
// and the server's ID (-1 until known).
class BCObject {
 public:
  explicit BCObject(const std::string& typeName);
  virtual ~BCObject() = default;

  const std::string& getTypeName() const { return typeName_; }

  // Appends a text field; an existing field of the same name stays.
  void setField(const std::string& name, const std::string& value, bool isKey);
  // Appends an object field (always a key member). Throws on an empty reference.
  void addSubObject(std::shared_ptr<BCObject> object, const std::string& name);
  // Appends a collection. Throws on an empty reference.
  void addSubObjectCollection(std::shared_ptr<BCObjectCollection> collection);

  int getNumFields() const;
  std::shared_ptr<BCField> getField(int index) const;  // empty when out of range
  int getNumSubObjects() const;
  std::shared_ptr<BCObjectField> getSubObject(int index) const;  // empty when out of range
  int getNumCollections() const;
  std::shared_ptr<BCObjectCollection> getCollection(int index) const;  // empty when out of range

  std::int32_t getID() const { return id_; }
  void setID(std::int32_t id) { id_ = id; }

  // The whole object: its tags at `level` indents of `unit`, then all text fields, all object
  // references and all collections one level deeper. On a missing ID the lines already
  // written stay in the stream and TextError is thrown.
  void writeXML(std::ostream& stream, const std::string& unit, int level) const;
  // "<TypeName id="N"/>" and a line end, without indentation. Throws while the ID is -1.
  void writeID_XML(std::ostream& stream) const;
  // "TypeName?" then "name=value&" for every key text field and "nameID=N&" for every key
  // object field, names and values percent-encoded. Throws at the first key object field
  // whose object has no ID, after writing the text before it.
  void generateSearchQuery(std::ostream& stream) const;

 private:
  std::string typeName_;
  std::vector<std::shared_ptr<BCField>> fields_;
  std::vector<std::shared_ptr<BCObjectField>> subObjects_;
  std::vector<std::shared_ptr<BCObjectCollection>> collections_;
  std::int32_t id_ = -1;
};

// A named list of objects that all have the same type name.
class BCObjectCollection {
 public:
  BCObjectCollection(const std::string& name, const std::string& elementType);
  virtual ~BCObjectCollection() = default;

  const std::string& getName() const { return name_; }
  const std::string& getElementType() const { return elementType_; }

  // Appends the object. Throws for an empty reference or a type name other than the
  // collection's element type.
  void addObject(std::shared_ptr<BCObject> object);
  int getNumObjects() const;
  std::shared_ptr<BCObject> getObject(int index) const;  // empty when out of range

  // The collection's tags at `level`, one ID reference per member one level deeper.
  void writeXML(std::ostream& stream, const std::string& unit, int level) const;

 private:
  std::string name_;
  std::string elementType_;
  std::vector<std::shared_ptr<BCObject>> objects_;
};

// Percent-encoding for look-up queries: text::percentEncode, the rule of every query the
// program writes.
std::string urlEncode(const std::string& text);

// The text as XML character data: & < > and " become entities, everything else is copied.
std::string xmlEscape(const std::string& text);

}  // namespace keelson
