// Form fields from a url-encoded body and from the raw query.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"

namespace http {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Splits at "&"; drops pieces holding ";", empty pieces and pieces with a malformed escape; splits
// each piece at its first "="; decodes "+" as a blank and %XX as that byte. Appends in order.
void ParseFormText(std::string_view text, FormFields& fields);
// The same, keeping only the first value of each wanted name (a value already in the fields
// counts): a form of millions of other pieces costs no memory.
void ParseFormText(std::string_view text, FormFields& fields,
                   std::span<const std::string_view> wanted);

// Whether a Content-Type field names application/x-www-form-urlencoded (parameters allowed, letter
// case ignored).
bool IsUrlEncodedForm(std::string_view contentType);

// The first value of each wanted name from the body's fields (POST, PUT and PATCH with a
// url-encoded body within the size limit), then from the query's.
FormFields GatherForm(const Request& request, std::span<const std::string_view> wanted);

// The first value collected for a name; empty when there is none.
std::string_view FirstValue(const FormFields& fields, std::string_view name);

}  // namespace http
