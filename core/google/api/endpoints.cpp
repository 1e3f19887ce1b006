#include "core/google/api/endpoints.h"

namespace veltrin::google {

GoogleEndpoints GoogleEndpoints::all_at(const std::string& origin) {
  GoogleEndpoints endpoints;
  endpoints.authorization = origin;
  endpoints.token = origin;
  endpoints.revocation = origin;
  endpoints.user_info = origin;
  endpoints.gmail = origin;
  endpoints.calendar = origin;
  return endpoints;
}

}  // namespace veltrin::google
