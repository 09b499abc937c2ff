// Where the timed tests and the machine probes hand what they measured and found: the
// result's text fields and the objects it refers to. The run's sink is the server client,
// which keeps them in the result it uploads; tests and benchmarks keep them in a result
// object of their own.
#pragma once

#include <memory>
#include <string>

#include "format/records.h"
#include "model/bc_object.h"

namespace keelson {

class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // A key text field of the result (an existing field of the same name stays).
  virtual void setResultField(const std::string& name, const std::string& value) = 0;
  // An object the result refers to under `name`.
  virtual void addResultSubObject(std::shared_ptr<BCObject> object, const std::string& name) = 0;
};

// A sink that keeps everything in a result object of its own.
class ResultObjectSink final : public ResultSink {
 public:
  explicit ResultObjectSink(const std::string& typeName = format::kResultType)
      : result_(std::make_shared<BCObject>(typeName)) {}

  void setResultField(const std::string& name, const std::string& value) override {
    result_->setField(name, value, true);
  }
  void addResultSubObject(std::shared_ptr<BCObject> object, const std::string& name) override {
    result_->addSubObject(std::move(object), name);
  }

  BCObject& result() { return *result_; }
  const BCObject& result() const { return *result_; }

 private:
  std::shared_ptr<BCObject> result_;
};

}  // namespace keelson
