#pragma once
// Helpers around the JSON library shared by the areas that keep documents.
#include <exception>
#include <string>

namespace kivo::json {

// The reader's message without its "[json.exception.…] " prefix: the parser's own
// description with line and column.
std::string error_text(const std::exception& e);

// The same without the "; last read: '…'" excerpt, which quotes the document: for
// documents whose content (a token, a secret) must never reach a message.
std::string error_text_without_excerpt(const std::exception& e);

}  // namespace kivo::json
