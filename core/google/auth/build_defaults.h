// The configuration values fixed when the build was configured (CMake cache variables of the same
// names). Only google_config.cpp reads them; everything else takes a resolved `GoogleConfig`.
#pragma once

namespace veltrin::google::build_defaults {

extern const char* const kAuthorizationOrigin;
extern const char* const kTokenOrigin;
extern const char* const kRevocationOrigin;
extern const char* const kUserInfoOrigin;
extern const char* const kGmailOrigin;
extern const char* const kCalendarOrigin;
extern const char* const kClientId;
extern const char* const kClientSecret;
extern const char* const kRedirectPort;

}  // namespace veltrin::google::build_defaults
