/*
 * Turns an in-flight exception into an HTTP response with a JSON error body. The exception is
 * rethrown and sorted by type: engine errors keep their own status and code, contract violations
 * become 422, and HTTP errors get a code chosen by status. Whatever remains is logged and answered
 * with a generic 500.
 */
#include "api/errors.hpp"

#include "api/http_wire.hpp"

#include "contracts/health.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "text/join.hpp"

namespace vl::api {

namespace {
constexpr log::Logger errors_log("vellora.api");
}  // namespace

std::string status_text(int status) {
  const std::string_view phrase = http::reason_phrase(status);
  // A status without a known phrase still gets a non-empty text.
  return phrase.empty() ? "HTTP Error" : std::string(phrase);
}

Response error_body(int status, const std::string& code, const std::string& message,
                    const std::optional<std::string>& detail) {
  return Response::of(contract::ApiError{code, message, detail}, status);
}

Response error_response(std::exception_ptr error) {
  // Handlers are tried in order, so std::exception has to stay below the specific types.
  try {
    std::rethrow_exception(error);
  } catch (const EngineError& e) {
    return error_body(e.status_code, e.code, e.message, e.detail);
  } catch (const contract::ValidationError& e) {
    std::optional<std::string> detail;
    if (!e.fields.empty()) detail = "문제 필드: " + text::join(e.fields, ", ");
    return error_body(422, "request.invalid", kInvalidRequestMessage, detail);
  } catch (const HttpError& e) {
    switch (e.status) {
      case 401:
        return error_body(401, "auth.invalid_token", e.detail, std::nullopt);
      case 404:
        return error_body(404, "request.not_found", e.detail, std::nullopt);
      case 405:
        return error_body(405, "request.method_not_allowed", e.detail, std::nullopt);
      case 422:
        return error_body(422, "request.invalid", e.detail, std::nullopt);
      default:
        return error_body(e.status, "http." + std::to_string(e.status), e.detail, std::nullopt);
    }
  } catch (const std::exception& e) {
    errors_log.exception("처리되지 않은 예외", e, {{"type", exception_type_name(e)}});
  } catch (...) {
    errors_log.error("처리되지 않은 예외", {{"type", "unknown"}});
  }
  // Reached only from the two logging handlers; the exception's own text stays out of the answer.
  return error_body(500, "engine.internal", kInternalMessage, std::nullopt);
}

}  // namespace vl::api
