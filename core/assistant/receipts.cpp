/*
 * Records and reads the AI data receipts. receiptStatements turns one AiReceipt into three
 * statements for a single batch: insert the new row, then trim the table by age and by count.
 * readAiReceipts maps rows back to AiReceipt values, newest id first. Thread ids are stored as
 * JSON array text, and the flags as 0/1 integers.
 */
#include "core/assistant/receipts.h"

#include "core/assistant/answer_reading.h"

namespace veltrin::assistant {

std::vector<store::Statement> receiptStatements(const AiReceipt& receipt) {
  Json thread_ids = Json::array();
  for (const std::string& id : receipt.threadIds) thread_ids.push_back(id);
  // Flags are stored as integers; reading treats only 1 as true.
  std::int64_t sent = receipt.sent ? 1 : 0;
  std::int64_t failed = receipt.failed ? 1 : 0;
  return {
      {"INSERT INTO ai_receipts (ts, task, provider, model, thread_ids, bytes, system, prompt, sent, failed, error) "
       "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
       {receipt.ts, receipt.task, receipt.provider, receipt.model, jsonText(thread_ids), receipt.bytes, receipt.system,
        receipt.prompt, sent, failed, receipt.error}},
      {"DELETE FROM ai_receipts WHERE ts < $1", {receipt.ts - kReceiptsMaxAgeMs}},
      {"DELETE FROM ai_receipts WHERE id <= (SELECT id FROM ai_receipts ORDER BY id DESC LIMIT 1 OFFSET $1)",
       {static_cast<std::int64_t>(kReceiptsKept)}},
  };
}

Task<Result<std::vector<AiReceipt>>> readAiReceipts(store::AccountScope scope, int limit) {
  std::vector<store::SqlValue> arguments = {static_cast<std::int64_t>(limit)};
  auto found = co_await scope.all(
      "SELECT id, ts, task, provider, model, thread_ids, bytes, system, prompt, sent, failed, error "
      "FROM ai_receipts ORDER BY id DESC LIMIT $1",
      std::move(arguments));
  auto rows = VELTRIN_CO_TRY(std::move(found));
  std::vector<AiReceipt> receipts;
  receipts.reserve(rows.size());
  for (const store::Row& row : rows) {
    AiReceipt receipt;
    receipt.id = row.integer("id");
    receipt.ts = row.integer("ts");
    receipt.task = row.text("task");
    receipt.provider = row.text("provider");
    receipt.model = row.text("model");
    // A thread_ids value that does not parse or is not an array leaves the list empty, and
    // non-string entries are skipped. A bad column therefore shortens the list rather than failing
    // the read.
    if (auto ids = parseBoundedJson(row.text("thread_ids")); ids && ids->is_array()) {
      for (const Json& id : *ids) {
        if (id.is_string()) receipt.threadIds.push_back(id.get<std::string>());
      }
    }
    receipt.bytes = row.integer("bytes");
    receipt.system = row.text("system");
    receipt.prompt = row.text("prompt");
    receipt.sent = row.integer("sent") == 1;
    receipt.failed = row.integer("failed") == 1;
    receipt.error = row.text("error");
    receipts.push_back(std::move(receipt));
  }
  co_return receipts;
}

}  // namespace veltrin::assistant
