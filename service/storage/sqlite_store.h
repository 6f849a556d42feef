// The store on SQLite: one file, `site.db`, in the data folder. One connection writes,
// behind a mutex (SQLite has one writer at a time anyway); reads take a connection of
// their own from a small pool and, in write-ahead-log mode, never wait for the writer.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/storage/local_leases.h"
#include "service/storage/sqlite_connection.h"
#include "service/storage/store.h"

namespace accessd {

constexpr const char* kSqliteFileName = "site.db";

class SqliteStore final : public Store {
 public:
  // See open_sqlite_store.
  explicit SqliteStore(const std::filesystem::path& data_dir);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::vector<Device> devices() override;
  std::optional<Device> device(Id id) override;
  Device put_device(const Device& device) override;
  void remove_device(Id id) override;

  std::vector<Door> doors() override;
  std::optional<Door> door(Id id) override;
  Door put_door(const Door& door) override;
  void remove_door(Id id) override;

  std::vector<User> users(Id after_id, int limit, const std::string& name_contains) override;
  std::optional<User> user(Id id) override;
  std::int64_t user_count() override;
  User put_user(const User& user) override;
  void remove_user(Id id) override;

  std::vector<Finger> fingers(Id user) override;
  std::optional<Finger> finger(Id id) override;
  Finger add_finger(Id user, const std::string& label, int quality, const Template& bytes) override;
  void remove_finger(Id id) override;
  std::vector<StoredTemplate> templates() override;
  std::optional<StoredTemplate> stored_template(Id finger) override;

  std::vector<Schedule> schedules() override;
  std::optional<Schedule> schedule(Id id) override;
  Schedule put_schedule(const Schedule& schedule) override;
  void remove_schedule(Id id) override;

  std::vector<AccessRight> rights(std::optional<Id> user, std::optional<Id> door) override;
  AccessRight put_right(const AccessRight& right) override;
  void remove_right(Id id) override;

  Event append_event(const Event& event) override;
  std::vector<Event> events(const EventFilter& filter) override;

  ApiToken add_token(const ApiToken& token) override;
  std::vector<ApiToken> tokens() override;
  std::optional<ApiToken> token_by_hash(const std::string& hash) override;
  void remove_token(Id id) override;

  std::optional<ConsoleAccount> console_account(const std::string& name) override;
  std::vector<ConsoleAccount> console_accounts() override;
  ConsoleAccount put_console_account(const ConsoleAccount& account) override;

  void append_audit(const AuditEntry& entry) override;
  std::vector<AuditEntry> audit(Id after_id, int limit) override;

  std::optional<Id> cursor(const std::string& name) override;
  void set_cursor(const std::string& name, Id value) override;

  // One process opens the file: its leases are kept in memory, and no other host writes.
  LeaseTable leases() override;
  std::vector<Lease> claim_leases(const std::string& host,
                                  const std::vector<std::vector<std::string>>& groups,
                                  std::chrono::milliseconds length) override;
  std::vector<Lease> renew_leases(const std::string& host,
                                  std::chrono::milliseconds length) override;
  void release_leases(const std::string& host, const std::vector<std::string>& units) override;
  // Kept as on PostgreSQL, on this process's clock; no notices, as for every other write.
  DoorRequest ask_door_request(Id door, const std::string& who, const std::string& host) override;
  bool take_door_request(Id id, const std::string& host, std::chrono::milliseconds age) override;
  void finish_door_request(Id id, const std::string& host, std::optional<Id> event,
                           const std::string& message) override;
  bool abandon_door_request(Id id) override;
  std::optional<DoorRequest> door_request(Id id) override;
  // Kept as on PostgreSQL, on this process's clock; no notices.
  void put_door_states(const std::string& host,
                       const std::vector<StoredDoorState>& states) override;
  void refresh_door_states(const std::string& host) override;
  DoorStateTable door_states() override;
  std::vector<ChangeNotice> wait_for_changes(std::chrono::milliseconds timeout) override;

 private:
  // Connections for reading, opened as they are first needed, at most kReaders at once.
  class ReaderPool {
   public:
    explicit ReaderPool(std::filesystem::path file) : file_(std::move(file)) {}
    std::unique_ptr<sqlite::Connection> acquire();
    void release(std::unique_ptr<sqlite::Connection> connection);

   private:
    static constexpr std::size_t kReaders = 4;
    std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<sqlite::Connection>> idle_;
    std::size_t opened_ = 0;
  };

  template <typename Work>
  auto read(Work&& work);
  // One transaction on the writing connection; a failed constraint becomes a StoreError
  // (see translate in sqlite_store.cpp).
  template <typename Work>
  auto write(const std::string& subject, StoreError::Kind foreign_key, Work&& work,
             sqlite::Durability durability = sqlite::Durability::kSynced);

  std::filesystem::path file_;
  std::mutex write_mutex_;
  sqlite::Connection writer_;
  ReaderPool readers_;
  LocalLeases leases_;
  std::mutex quiet_mutex_;
  std::condition_variable quiet_;  // nothing ever wakes it: no other host sends notices
};

}  // namespace accessd
