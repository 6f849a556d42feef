// The store on PostgreSQL, for a site that several accessd hosts share. Each call takes a
// connection of its own from a small pool (opened as first needed, at most kConnections,
// a caller beyond that waits for one to come back), so calls from many threads run at
// once; the server's row locks keep concurrent writes apart. A connection that was lost
// is dropped, and the next call opens a new one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/storage/postgres_connection.h"
#include "service/storage/store.h"

namespace accessd {

// "PostgreSQL database "site" on db.example:5432", for messages: never the URL, which may
// hold a password. Throws StoreError (kFailed) when `url` is no URL libpq takes.
std::string describe_postgres_url(const std::string& url);

class PostgresStore final : public Store {
 public:
  // See open_postgres_store.
  explicit PostgresStore(const std::string& url);
  ~PostgresStore() override = default;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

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

  // Leases in the table `leases`, on the server's clock; the rows of a group are locked
  // (FOR UPDATE, in unit order) before they are checked.
  LeaseTable leases() override;
  std::vector<Lease> claim_leases(const std::string& host,
                                  const std::vector<std::vector<std::string>>& groups,
                                  std::chrono::milliseconds length) override;
  std::vector<Lease> renew_leases(const std::string& host,
                                  std::chrono::milliseconds length) override;
  void release_leases(const std::string& host, const std::vector<std::string>& units) override;
  // Requests in the table `door_requests`, their times on the server's clock.
  DoorRequest ask_door_request(Id door, const std::string& who, const std::string& host) override;
  bool take_door_request(Id id, const std::string& host, std::chrono::milliseconds age) override;
  void finish_door_request(Id id, const std::string& host, std::optional<Id> event,
                           const std::string& message) override;
  bool abandon_door_request(Id id) override;
  std::optional<DoorRequest> door_request(Id id) override;
  // States in the table `door_states`, written_at on the server's clock; a put is one
  // statement for all its doors.
  void put_door_states(const std::string& host,
                       const std::vector<StoredDoorState>& states) override;
  void refresh_door_states(const std::string& host) override;
  DoorStateTable door_states() override;
  // Heard on a connection of its own that LISTENs from the store's opening on. When it is
  // lost, the next call opens another and answers "*": notices may have gone meanwhile.
  std::vector<ChangeNotice> wait_for_changes(std::chrono::milliseconds timeout) override;

 private:
  class ConnectionPool {
   public:
    static constexpr std::size_t kConnections = 8;
    explicit ConnectionPool(std::string url) : url_(std::move(url)) {}
    std::unique_ptr<postgres::Connection> acquire();
    // A lost connection is closed, not kept.
    void release(std::unique_ptr<postgres::Connection> connection);

   private:
    std::string url_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<postgres::Connection>> idle_;
    std::size_t opened_ = 0;
  };

  template <typename Work>
  auto read(Work&& work);
  // One transaction; a failed constraint becomes a StoreError (see translate in
  // postgres_store.cpp).
  template <typename Work>
  auto write(const std::string& subject, StoreError::Kind foreign_key, Work&& work);
  template <typename Work>
  auto transaction(postgres::Transaction::Mode mode, Work&& work);

  std::string url_;
  std::string where_;  // the database as messages name it, without a password
  ConnectionPool pool_;
  std::mutex listener_mutex_;
  std::unique_ptr<postgres::Connection> listener_;  // null after it was lost
};

}  // namespace accessd
