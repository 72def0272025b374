// Values put into the query of a web address.
#pragma once

#include <string>
#include <string_view>

// RFC 3986: "%" and two upper-case hex digits for every byte but letters, digits and
// "-._~".
std::string PercentEncode(std::string_view text);
