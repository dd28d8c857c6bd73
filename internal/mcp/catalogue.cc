/*
 * Defines the fixed set of tools this server offers, each with a name, a title, a description for
 * the model, JSON Schema texts for input and output, and behaviour hints, plus kInstructions, a
 * summary of how the tools fit together. The catalogue is built once, on the first call to
 * toolList, and lives for the rest of the program. ToJSON turns one entry into the record a client
 * is sent, nesting the four hints under "annotations". The names used in kInstructions and in the
 * descriptions refer to entries in this same list, so renaming a tool means changing that text as
 * well.
 */
#include "internal/mcp/catalogue.h"

#include <string>

namespace quv::mcp {

// Guidance for the model as a whole: which tools need a signed-in session, when QUV_MLS_DIR
// matters, and that set_topic_crypto needs confirm:true. The encrypted_topic error it mentions is
// the same value the publish and fetch_body output schemas list in their error enums.
const std::string_view kInstructions =
    "Quv delivers messages to people's devices through topics, whose ids look "
    "like t_\u2026. publish sends a message; its topic_id defaults to "
    "QUV_TOPIC_ID when that is set. list_topics shows the topics this account "
    "owns and list_subscriptions those it follows; both need a signed-in "
    "session (run quv-mcp login), except that an account key can also list "
    "owned topics. Encrypted topics (crypto_mode e2e_mls) need QUV_MLS_DIR on "
    "this server, and topic_crypto reports a topic's mode. A tool answers "
    "with an encrypted_topic error when that directory is missing. "
    "set_topic_crypto changes a topic's encryption and requires "
    "confirm:true, so ask the user before calling it.";

namespace {

// Shared input for tools that take only an optional topic id; nothing is required, since the id
// can come from QUV_TOPIC_ID.
constexpr std::string_view kTopicOnlyInput =
    R"({"type":"object","properties":{"topic_id":{"type":"string","description":"Topic id t_… (defaults to QUV_TOPIC_ID)."}}})";

// An object with no properties, for tools that take no arguments.
constexpr std::string_view kNoInput = R"({"type":"object","properties":{}})";

// Shared by list_topics and list_owned_topics, which makes both promise the same result shape with
// a required topics array.
constexpr std::string_view kTopicsOutput =
    R"({"type":"object","properties":{"topics":{"type":"array","items":{"type":"object"}}},"required":["topics"]})";

// Used by seven of the nine tools; only publish and set_topic_crypto give their own hints. ToJSON
// writes the four values as readOnlyHint, destructiveHint, idempotentHint and openWorldHint.
constexpr ToolAnnotations kReadOnly{true, false, true, true};

std::vector<ToolDef> buildCatalogue() {
  // Each entry lists name, title, description, input schema, output schema and annotations in that
  // order. The publish and fetch_body outputs use oneOf, so a result is either the normal members
  // or the error, crypto_mode and hint triple. set_topic_crypto is the only entry with a
  // destructive hint, matching its confirm requirement.
  return {
      {"publish",
       "Publish message",
       "Publish a body (markdown or json, ≤1MB) to an Quv topic. An encrypted "
       "topic is sealed with the device in QUV_MLS_DIR. Without that "
       "directory the publish fails and the body is not sent. Returns the "
       "envelope id (m_…).",
       R"({"type":"object","properties":{"body":{"type":"string","description":"Message body: markdown (default) or JSON if body_type=json. ≤1MB UTF-8."},"topic_id":{"type":"string","description":"Topic id t_… (defaults to QUV_TOPIC_ID)."},"title":{"type":"string","description":"≤200 chars; the OS banner / lock-screen text. Defaults to first line of body."},"body_type":{"type":"string","enum":["markdown","json"],"description":"Defaults to markdown."},"run_id":{"type":"string","description":"Optional run/group id (≤64 chars, [A-Za-z0-9._:-]). Tags related envelopes so clients can group them."},"return_url":{"type":"string","description":"Optional http(s):// URL (≤512 chars) for the single next-action destination. Clients show Open link; never auto-opened."},"idempotency_key":{"type":"string","description":"Optional retry guard; same key + topic returns the original id."}},"required":["body"]})",
       R"({"type":"object","properties":{"id":{"type":"string","description":"Envelope id m_…."},"topic_id":{"type":"string"},"body_type":{"type":"string"},"title":{"type":"string"},"run_id":{"type":"string"},"return_url":{"type":"string"},"error":{"type":"string","enum":["encrypted_topic"]},"crypto_mode":{"type":"string"},"hint":{"type":"string"}},"oneOf":[{"required":["id","topic_id"]},{"required":["error","crypto_mode","hint"]}]})",
       {false, false, false, true}},
      {"list_envelopes", "List envelopes",
       "List the last ~50 envelopes for a topic (no body bytes, ≤2KB each).",
       kTopicOnlyInput,
       R"({"type":"object","properties":{"topic_id":{"type":"string"},"count":{"type":"integer"},"messages":{"type":"array","items":{"type":"object"}}},"required":["topic_id","count","messages"]})",
       kReadOnly},
      {"fetch_body", "Fetch message body",
       "Fetch the full body of a previously published message (markdown or "
       "JSON).",
       R"({"type":"object","properties":{"message_id":{"type":"string","description":"Envelope id m_… from list_envelopes or a publish result."},"topic_id":{"type":"string","description":"Optional topic id t_… of the message's topic; used only to pick the right QUV_KEYS credential when the server holds multiple topic keys."}},"required":["message_id"]})",
       R"({"type":"object","properties":{"message_id":{"type":"string"},"body":{"type":"string","description":"The decoded body, the same text as content[0]."},"topic_id":{"type":"string"},"error":{"type":"string","enum":["encrypted_topic"]},"crypto_mode":{"type":"string"},"hint":{"type":"string"}},"oneOf":[{"required":["message_id","body"]},{"required":["error","crypto_mode","hint"]}]})",
       kReadOnly},
      {"topic_soul", "Read topic soul",
       "Read a topic's public soul document (alias, description, avatar_url, "
       "socials, sample pins).",
       kTopicOnlyInput,
       R"({"type":"object","properties":{"topic_id":{"type":"string"},"alias":{"type":"string"},"visibility":{"type":"string"},"crypto_mode":{"type":"string"},"frozen":{"type":"boolean"}},"required":["topic_id"]})",
       kReadOnly},
      {"list_topics", "List topics",
       "Lists the topics owned by the signed-in account: topic_id, alias, "
       "visibility, plan, crypto_mode — no secrets. Requires a signed-in "
       "session (quv-mcp login or QUV_SESSION) or QUV_AK. An account key sees "
       "only the topics in its scope. Followed topics are in "
       "list_subscriptions.",
       R"({"type":"object","properties":{"owned_only":{"type":"boolean","description":"Accepted for clarity. The API lists only owned topics, so this does not change the result."}}})", kTopicsOutput,
       kReadOnly},
      {"list_owned_topics", "List owned topics",
       "Alias of list_topics with owned_only=true. Requires a signed-in "
       "session (quv-mcp login or QUV_SESSION) or QUV_AK.",
       kNoInput, kTopicsOutput, kReadOnly},
      {"list_subscriptions", "List followed topics",
       "List the topics this account follows. Requires a signed-in session "
       "(quv-mcp login or QUV_SESSION); account keys cannot read follows.",
       kNoInput,
       R"({"type":"object","properties":{"account_id":{"type":"string"},"subscriptions":{"type":["array","null"]}},"required":["account_id","subscriptions"]})",
       kReadOnly},
      {"topic_crypto", "Read topic encryption",
       "Report whether a topic is encrypted (crypto_mode none or e2e_mls) and "
       "whether this server has QUV_MLS_DIR set. A frozen topic hides its "
       "mode and reports unknown. No auth needed.",
       kTopicOnlyInput,
       R"({"type":"object","properties":{"topic_id":{"type":"string"},"crypto_mode":{"type":"string","enum":["none","e2e_mls","unknown"]},"mls_dir_set":{"type":"boolean"},"visibility":{"type":"string"},"frozen":{"type":"boolean"},"hint":{"type":"string"}},"required":["topic_id","crypto_mode","mls_dir_set"]})",
       kReadOnly},
      {"set_topic_crypto",
       "Change topic encryption",
       "Change a topic's crypto_mode. Owner session only (quv-mcp login or "
       "QUV_SESSION); QUV_AK cannot do this. Requires confirm:true, so get "
       "the user's explicit approval first. Turning encryption off (e2e_mls "
       "to none) permanently marks the topic downgraded and notifies members "
       "in plaintext. Existing envelopes are not rewritten. Public topics "
       "cannot be encrypted.",
       R"({"type":"object","properties":{"crypto_mode":{"type":"string","enum":["none","e2e_mls"],"description":"The mode to change to."},"confirm":{"type":"boolean","description":"Must be true. Set it only after the user approves this change."},"topic_id":{"type":"string","description":"Topic id t_… (defaults to QUV_TOPIC_ID)."}},"required":["crypto_mode","confirm"]})",
       R"({"type":"object","properties":{"topic_id":{"type":"string"},"crypto_mode":{"type":"string"},"visibility":{"type":"string"},"downgraded":{"type":"boolean"}},"required":["topic_id","crypto_mode"]})",
       {false, true, true, true}},
  };
}

}  // namespace

// A function-local static is initialised once, on first use, and that start is thread-safe in C++;
// callers get a reference that stays valid for the rest of the program.
const std::vector<ToolDef>& toolList() {
  static const std::vector<ToolDef> kCatalogue = buildCatalogue();
  return kCatalogue;
}

// Turns one tool into the record sent to a client, with the four hint flags under "annotations".
JsonValue ToJSON(const ToolDef& def) {
  JsonValue hints = JsonValue::Record();
  hints.Set("readOnlyHint", JsonValue::Bool(def.Annotations.ReadOnlyHint));
  hints.Set("destructiveHint",
            JsonValue::Bool(def.Annotations.DestructiveHint));
  hints.Set("idempotentHint", JsonValue::Bool(def.Annotations.IdempotentHint));
  hints.Set("openWorldHint", JsonValue::Bool(def.Annotations.OpenWorldHint));
  JsonValue v = JsonValue::Record();
  v.Set("name", JsonValue::String(std::string(def.Name)));
  v.Set("title", JsonValue::String(std::string(def.Title)));
  v.Set("description", JsonValue::String(std::string(def.Description)));
  // The schemas go through JsonValue::Raw while the text members go through JsonValue::String, so
  // they are meant to be sent as JSON objects rather than quoted text; each schema literal must
  // therefore be a complete JSON document.
  v.Set("inputSchema", JsonValue::Raw(std::string(def.InputSchema)));
  v.Set("outputSchema", JsonValue::Raw(std::string(def.OutputSchema)));
  v.Set("annotations", std::move(hints));
  return v;
}

}  // namespace quv::mcp
