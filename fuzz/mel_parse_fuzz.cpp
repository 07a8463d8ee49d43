// The MEL lexer and parser on any text, as a sourced script reaches them: the
// tokens end with one End or Error token, lines never go backwards, and the
// parser gives either a script or an error naming its line. Nothing runs.

#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "mel/Mel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<mstandin::mel::Token> tokens = mstandin::mel::lex(text);
  ORVANE_FUZZ_CHECK(!tokens.empty());
  const auto last = tokens.back().kind;
  ORVANE_FUZZ_CHECK(last == mstandin::mel::Token::End || last == mstandin::mel::Token::Error);
  for (std::size_t t = 0; t + 1 < tokens.size(); ++t) {
    ORVANE_FUZZ_CHECK(tokens[t].kind != mstandin::mel::Token::End && tokens[t].line <= tokens[t + 1].line);
  }
  if (last == mstandin::mel::Token::Error) return 0;
  const mstandin::mel::ParseResult parsed = mstandin::mel::parse(tokens);
  ORVANE_FUZZ_CHECK((parsed.script != nullptr) != !parsed.error.empty());
  if (!parsed.error.empty()) ORVANE_FUZZ_CHECK(parsed.error.compare(0, 5, "line ") == 0);
  return 0;
}
