#include "core/store/fts_index.h"

namespace veltrin::store {

std::string fts_people(const std::string& from_name, const std::string& from_addr, const std::string& to_addrs,
                       const std::string& cc_addrs) {
  std::string people;
  people.reserve(from_name.size() + from_addr.size() + to_addrs.size() + cc_addrs.size() + 3);
  people.append(from_name).append(" ").append(from_addr).append(" ").append(to_addrs).append(" ").append(cc_addrs);
  return people;
}

std::vector<Statement> fts_remove_statements(const std::string& id) {
  return {
      {"DELETE FROM messages_fts WHERE rowid IN (SELECT fts_rowid FROM fts_rows WHERE id = $1)", {id}},
      {"DELETE FROM fts_rows WHERE id = $1", {id}},
  };
}

std::vector<Statement> fts_index_statements(const std::string& id, const std::string& thread_id, std::int64_t ts,
                                            const std::string& subject, const std::string& people,
                                            const std::string& body_text) {
  (void)ts;
  std::vector<Statement> statements = fts_remove_statements(id);
  statements.push_back(
      {"INSERT INTO messages_fts (id, thread_id, subject, people, body_text) VALUES ($1, $2, $3, $4, $5)",
       {id, thread_id, subject, people, body_text}});
  statements.push_back({"INSERT INTO fts_rows (fts_rowid, id) VALUES (last_insert_rowid(), $1)", {id}});
  return statements;
}

}  // namespace veltrin::store
