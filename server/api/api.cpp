/*
 * Answers requests for records: it authenticates the client, finds the record type named by the
 * path, then either looks a record up by the hash of its key members or parses a posted body and
 * stores it. handle and answerAtOnce share one path through answer and differ in the ReadsAtOnce
 * pointer, which is null for handle. With the pointer set, an empty optional means that nothing
 * was decided and the request still has to go through handle. Helpers report failures as
 * exceptions, which answer turns into a status, a short text for the client and a note for the
 * log.
 */
#include "server/api/api.h"

#include <exception>

#include "server/api/search_query.h"
#include "server/http/request_error.h"
#include "server/storage/keys.h"
#include "server/storage/sql.h"
#include "server/storage/stored_results.h"
#include "server/text/text.h"

namespace keelson::server {

namespace {

constexpr const char* kXmlType = "application/xml; charset=utf-8";

ApiResponse xmlResponse(int status, std::string body) {
  ApiResponse response;
  response.status = status;
  response.contentType = kXmlType;
  response.body = std::move(body);
  return response;
}

ApiResponse unauthorized() {
  ApiResponse response = textResponse(401, "a valid client name and key are needed");
  response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"Keelson results\"");
  return response;
}

// HTTP wants a 405 to name the methods that do work in an Allow header, so `allowed` serves both
// the header and the message.
ApiResponse notAllowed(const std::string& allowed, const std::string& what) {
  ApiResponse response = textResponse(405, "only " + allowed + " is served for " + what);
  response.headers.emplace_back("Allow", allowed);
  return response;
}

}  // namespace

Api::Api(Storage& storage, ApiOptions options) : storage_(storage), options_(options) {}

ApiResponse Api::handle(const ApiRequest& request) const {
  // The optional holds a value here: create gives up without an answer only when it has a
  // ReadsAtOnce, and it gets none.
  return *answer(request, nullptr);
}

std::optional<ApiResponse> Api::answerAtOnce(const ApiRequest& request) const {
  // A result is always written.
  const RecordType* type = findRecordType(request.path.substr(kApiPrefix.size()));
  // Tested before readsAtOnce is called, so that no such read is taken for a request that has to
  // write anyway.
  if (type != nullptr && !type->searchable && request.method == "POST") return std::nullopt;
  std::optional<ReadsAtOnce> reads = storage_.readsAtOnce();
  if (!reads) return std::nullopt;
  return answer(request, &*reads);
}

std::optional<ApiResponse> Api::answer(const ApiRequest& request, ReadsAtOnce* atOnce) const {
  std::string submitterName;
  ApiResponse response;
  try {
    // Comes before the type lookup, so a client without a valid key gets 401 whether or not the
    // type exists.
    const std::optional<Submitter> submitter = authenticate(request.authorization, atOnce);
    if (!submitter) return unauthorized();

    // Declared outside the try block and filled here, so that the log can name the submitter even
    // when a later step throws.
    submitterName = submitter->name;
    const std::string typeName = request.path.substr(kApiPrefix.size());
    const RecordType* type = findRecordType(typeName);
    if (type == nullptr) {
      response = textResponse(404, "there is no record type '" +
                                       printable(std::string_view(typeName).substr(0, 64)) + "'");
    } else if (isRead(request.method)) {
      response =
          type->searchable
              ? search(*type, request, atOnce)
              : notAllowed("POST", std::string(type->name) + " (results are never searched)");
    } else if (request.method == "POST") {
      std::optional<ApiResponse> created = create(*type, request, *submitter, atOnce);
      if (!created) return std::nullopt;
      response = std::move(*created);
    } else {
      response = notAllowed(type->searchable ? "GET, POST" : "POST", std::string(type->name));
    }
  } catch (const NotInMemory&) {
    return std::nullopt;  // the request threads ask the database
  } catch (const RequestError& error) {
    response = textResponse(error.status(), error.what());
    response.logNote = error.logNote();
  } catch (const SqlError& error) {
    // A busy database may soon be free, so that answer asks for a retry after one second. The
    // database's own message goes into logNote, not into the answer.
    switch (error.kind()) {
      case SqlErrorKind::Busy:
        response = textResponse(503, "the database is busy; try again");
        response.headers.emplace_back("Retry-After", "1");
        break;
      case SqlErrorKind::Gone:
      case SqlErrorKind::ReadOnly:
        response = textResponse(503, "the server cannot store results now");
        break;
      default:
        response = textResponse(500, "the results could not be stored or read");
        break;
    }
    response.logNote = error.what();
  } catch (const std::exception& error) {
    response = textResponse(500, "internal error");
    response.logNote = error.what();
  }
  response.submitter = submitterName;
  return response;
}

std::optional<Submitter> Api::authenticate(const std::string& authorization,
                                           ReadsAtOnce* atOnce) const {
  const auto credentials = parseBasicAuthorization(authorization);
  // Malformed credentials are turned away before a digest is computed or the storage is asked.
  if (!credentials || !isClientName(credentials->user) || !isClientKeyForm(credentials->password)) {
    return std::nullopt;
  }
  const std::string keyId = keyIdOf(credentials->password);
  const auto key = atOnce != nullptr ? storage_.findKey(keyId, *atOnce) : storage_.findKey(keyId);
  if (!key) return std::nullopt;
  const bool matches = sameDigest(keyDigest(key->salt, credentials->password), key->digest);
  // A revoked key gets the same 401 as a wrong one.
  if (!matches || key->revokedAt) return std::nullopt;
  return Submitter{key->id, key->name, key->dailyQuota};
}

ApiResponse Api::search(const RecordType& type, const ApiRequest& request,
                        ReadsAtOnce* atOnce) const {
  const KeyMembers members = parseSearchQuery(request.query, options_.limits);
  // create files searchable records under the same hash function, so the query must give the same
  // key members as the record to find it.
  const std::string hash = keyHash(members);
  const auto found = atOnce != nullptr ? storage_.findRecord(type.name, hash, *atOnce)
                                       : storage_.findRecord(type.name, hash);
  // A search without a match is answered with 200 and an empty list, not with 404.
  return xmlResponse(200, found ? listXml(*found, type) : emptyListXml());
}

std::optional<ApiResponse> Api::create(const RecordType& type, const ApiRequest& request,
                                       const Submitter& submitter, ReadsAtOnce* atOnce) const {
  NewRecord input;
  input.record = parseRecord(request.body, type, options_.limits);
  if (type.searchable) input.keyHash = keyHash(keyMembers(type, input.record));
  if (atOnce != nullptr) {
    // At once only when the record is there already, as it is for most creations of system
    // records: everything else is written.
    const std::optional<Record> existing =
        input.keyHash ? storage_.findRecord(type.name, *input.keyHash, *atOnce) : std::nullopt;
    // Nothing has been written at this point, so the request can start afresh in handle. A body
    // that parseRecord refuses never gets here: its error is already the final answer.
    if (!existing) return std::nullopt;
    return xmlResponse(200, recordXml(*existing, type));
  }
  for (const Member& member : input.record.members) {
    if (member.kind == MemberKind::Reference) {
      // The rule is not null: parseRecord makes a Reference member only for a name that
      // type.reference knows. The same holds for collections below.
      const ReferenceRule* rule = type.reference(member.name);
      input.checks.push_back(
          {"the reference " + member.name, member.target, std::string(rule->targetType)});
    } else if (member.kind == MemberKind::Collection && member.target != 0) {
      const CollectionRule* rule = type.collection(member.name);
      input.checks.push_back(
          {"an element of " + member.name, member.target, std::string(rule->elementType)});
    }
  }
  if (!type.searchable) {
    input.submitter = submitter;
    input.links = resultLinks(input.record);
  }

  CreateOutcome outcome;
  try {
    outcome = storage_.create(input);
  } catch (const SqlError& error) {
    // Nothing of the record was stored.
    if (error.kind() == SqlErrorKind::Full) {
      throw RequestError(507, "the server has no room to store the record", error.what());
    }
    throw;
  }
  switch (outcome.status) {
    case CreateStatus::BadReference:
      throw RequestError(422, outcome.problem);
    case CreateStatus::OverQuota:
      throw RequestError(429, outcome.problem);
    // A key can be revoked between authenticate and this write, so the storage may still refuse
    // it; the client then sees the usual 401.
    case CreateStatus::Revoked: {
      ApiResponse refused = unauthorized();
      refused.logNote = outcome.problem;
      return refused;
    }
    // Posting a record that is there already gives back the stored one with 200; a new record gets
    // 201.
    case CreateStatus::Existing:
      return xmlResponse(200, recordXml(outcome.record, type));
    case CreateStatus::Created:
      break;
  }
  return xmlResponse(201, recordXml(outcome.record, type));
}

}  // namespace keelson::server
