#include <gtest/gtest.h>

#include "app/error.hpp"
#include "app/hash.hpp"
#include "sync/records/base_hash.hpp"
#include "sync/records/documents.hpp"
#include "sync/records/kinds.hpp"

namespace {

using tv::Json;
using tv::SyncItemKind;

Json parse(const std::string& s) { return *tv::json_read(s).value; }

const std::string kPrivate = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";

Json key_doc() {
  Json d = Json::object();
  d["private"] = kPrivate;
  d["public"] = "ssh-ed25519 AAAA me@pc";
  return d;
}

TEST(RecordKinds, TextsAndNames) {
  for (auto k : tv::kSyncItemKinds) {
    EXPECT_EQ(tv::record_kind_from_str(tv::record_kind_text(k)), k);
    EXPECT_EQ(tv::sync_item_kind_from_ui(tv::sync_item_kind_ui(k)), k);
  }
  EXPECT_FALSE(tv::record_kind_from_str("SSH_CONFIG"));
  EXPECT_FALSE(tv::record_kind_from_str("org_ssh_key"));

  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {{"config", true},       {"config.d/work", true}, {"hosts/a+b_c.conf", true},
                        {"a//b", false},        {"/a", false},           {"../x", false},
                        {".hidden", false},     {"id_rsa.pub", false},   {"nul.txt/x", false},
                        {"a/b/c/d/e", false},   {"a/b/c/d", true},       {"Config", false},
                        {"CONFIG", false},      {"known_hosts", false},  {"d/known_hosts", true},
                        {"x.ovd-tmp-1", false}, {"com1", false},         {"com10", true},
                        {"", false},            {"a b", false}};
  for (const auto& c : cases) EXPECT_EQ(tv::is_valid_config_name(c.name), c.ok) << c.name;
  EXPECT_FALSE(tv::is_valid_config_name(std::string(201, 'a')));
  EXPECT_FALSE(tv::is_valid_config_name(std::string(101, 'a')));

  auto e = tv::sync_item_name_check(SyncItemKind::SshKey, "id rsa");
  ASSERT_FALSE(e);
  EXPECT_EQ(tv::error_display(e.error()), "invalid name: ssh_key: id rsa");
  EXPECT_FALSE(tv::sync_item_name_check(SyncItemKind::KnownHosts, "known_hosts "));
  EXPECT_TRUE(tv::sync_item_name_check(SyncItemKind::HostMeta, "hosts"));
  EXPECT_FALSE(tv::sync_item_name_check(SyncItemKind::AppSettings, "Terminal"));
}

TEST(RecordValidate, Table) {
  struct Case {
    SyncItemKind kind;
    std::string name;
    Json data;
    std::string error;  // empty: valid
  };
  Json pub_mid_newline = key_doc();
  pub_mid_newline["public"] = "ssh-ed25519 AAAA\nme";
  Json pub_trailing = key_doc();
  pub_trailing["public"] = "ssh-ed25519 AAAA me\n";
  Json pub_number = key_doc();
  pub_number["public"] = 5;
  Json long_comment = key_doc();
  long_comment["comment"] = std::string(513, 'c');
  Json null_comment = key_doc();
  null_comment["comment"] = nullptr;
  Json big_key = key_doc();
  big_key["private"] = kPrivate + std::string(65536 - kPrivate.size(), 'A');
  Json too_big_key = key_doc();
  too_big_key["private"] = kPrivate + std::string(65537 - kPrivate.size(), 'A');
  Json not_key = key_doc();
  not_key["private"] = "ssh-ed25519 AAAA";
  Json lines_max = Json::object();
  lines_max["lines"] = Json::array();
  for (int i = 0; i < 200000; ++i) lines_max["lines"].push_back("h");
  Json lines_over = lines_max;
  lines_over["lines"].push_back("h");

  const std::vector<Case> cases = {
      {SyncItemKind::SshConfig, "Config", parse(R"({"text": ""})"), "invalid name: ssh_config: Config"},
      {SyncItemKind::SshConfig, "config", Json{{"text", std::string(1048576, 'a')}}, ""},
      {SyncItemKind::SshConfig, "config", Json{{"text", std::string(1048577, 'a')}},
       "invalid name: ssh_config config: not a config text"},
      {SyncItemKind::SshConfig, "config", Json{{"text", std::string("a\0b", 3)}},
       "invalid name: ssh_config config: not a config text"},
      {SyncItemKind::SshConfig, "config", parse(R"({"text": 5})"), "invalid name: ssh_config config: no text"},
      {SyncItemKind::SshKey, "id_work", key_doc(), ""},
      {SyncItemKind::SshKey, "id_work", big_key, ""},
      {SyncItemKind::SshKey, "id_work", too_big_key, "invalid name: ssh_key id_work: not a private key"},
      {SyncItemKind::SshKey, "id_work", not_key, "invalid name: ssh_key id_work: not a private key"},
      {SyncItemKind::SshKey, "id_work", parse("{}"), "invalid name: ssh_key id_work: no private key"},
      {SyncItemKind::SshKey, "id_work", pub_trailing, ""},
      {SyncItemKind::SshKey, "id_work", pub_mid_newline, "invalid name: ssh_key id_work: bad public key"},
      {SyncItemKind::SshKey, "id_work", pub_number, "invalid name: ssh_key id_work: bad public key"},
      {SyncItemKind::SshKey, "id_work", long_comment, "invalid name: ssh_key id_work: bad key labels"},
      {SyncItemKind::SshKey, "id_work", null_comment, ""},
      {SyncItemKind::KnownHosts, "known_hosts", parse(R"({"lines": []})"), ""},
      {SyncItemKind::KnownHosts, "known_hosts", lines_max, ""},
      {SyncItemKind::KnownHosts, "known_hosts", lines_over, "invalid name: known_hosts known_hosts: too many lines"},
      {SyncItemKind::KnownHosts, "known_hosts", Json{{"lines", {std::string(16384, 'x')}}}, ""},
      {SyncItemKind::KnownHosts, "known_hosts", parse(R"({"lines": ["a\tb"]})"),
       "invalid name: known_hosts known_hosts: bad line"},
      {SyncItemKind::KnownHosts, "known_hosts", parse(R"({"lines": {}})"),
       "invalid name: known_hosts known_hosts: no lines"},
      {SyncItemKind::HostMeta, "hosts", parse(R"({"hosts": {}})"), ""},
      {SyncItemKind::HostMeta, "hosts", parse(R"({"hosts": []})"), "invalid name: host_meta: bad document"},
      {SyncItemKind::HostMeta, "hosts", parse(R"({"updatedAt": 1.5})"), "invalid name: host_meta: bad document"},
      {SyncItemKind::HostMeta, "hosts", parse(R"({"hosts": {"a": ["g"]}})"), "invalid name: host_meta: bad document"},
      {SyncItemKind::AppSettings, "terminal", parse("{}"), ""},
      {SyncItemKind::AppSettings, "terminal", parse(R"({"fontSize": "13"})"),
       "invalid name: app_settings: bad document"},
      {SyncItemKind::Snippets, "snippets", parse("[1]"), ""},
      {SyncItemKind::Snippets, "snippets", parse(R"("x")"), ""},
      {SyncItemKind::Snippets, "snippets", parse(R"({"snippets": null})"), "invalid name: snippets: bad document"},
  };
  for (const auto& c : cases) {
    auto r = tv::sync_record_validate(c.kind, c.name, c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << tv::error_display(r.error());
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(tv::error_kind(r.error()), "invalidName");
      EXPECT_EQ(tv::error_display(r.error()), c.error);
    }
  }
}

TEST(StoreDocuments, ReadWithDefaults) {
  auto s = tv::terminal_settings_from_value(parse("{}"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, tv::terminal_settings_default());
  auto snippets = tv::snippets_from_value(parse(R"({"snippets": [{"id": "a", "name": "n"}]})"));
  ASSERT_TRUE(snippets);
  ASSERT_EQ(snippets->size(), 1u);
  EXPECT_EQ((*snippets)[0].updatedAt, 0);
  auto meta = tv::hosts_meta_from_value(parse(R"({"hosts": {"web": {"tags": ["x"]}}, "updatedAt": 9})"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->updatedAt, 9);
  EXPECT_EQ(meta->hosts.at("web").tags, std::vector<std::string>{"x"});
  EXPECT_FALSE(meta->hosts.at("web").group);
}

TEST(BaseHash, CanonicalText) {
  EXPECT_EQ(tv::json_canonical(parse(R"({"b": 1, "a": [true, null, "x\"\\/é\u0001\n"], "ab": -2, "f": 13.0})")),
            "{\"a\":[true,null,\"x\\\"\\\\/é\\u0001\\n\"],\"ab\":-2,\"b\":1,\"f\":13.0}");
  EXPECT_NE(tv::json_canonical(parse("13")), tv::json_canonical(parse("13.0")));
  EXPECT_EQ(tv::json_canonical(parse("0.1")), "0.1");
}

TEST(BaseHash, WhatCountsPerKind) {
  auto h = [](SyncItemKind k, const std::string& s) { return tv::record_base_hash(k, parse(s)); };
  Json a = key_doc(), b = key_doc();
  b["public"] = "ssh-ed25519 AAAA me@pc\n";
  b["comment"] = "other label";
  EXPECT_EQ(tv::record_base_hash(SyncItemKind::SshKey, a), tv::record_base_hash(SyncItemKind::SshKey, b));
  b["private"] = kPrivate + "\n";
  EXPECT_NE(tv::record_base_hash(SyncItemKind::SshKey, a), tv::record_base_hash(SyncItemKind::SshKey, b));
  EXPECT_EQ(h(SyncItemKind::KnownHosts, R"({"lines": ["b", "a", "b"]})"), h(SyncItemKind::KnownHosts, R"({"lines": ["a", "b"]})"));
  EXPECT_NE(h(SyncItemKind::KnownHosts, R"({"lines": ["a"]})"), h(SyncItemKind::KnownHosts, R"({"lines": ["a", "b"]})"));
  EXPECT_EQ(h(SyncItemKind::HostMeta, R"({"b":1,"a":2})"), h(SyncItemKind::HostMeta, R"({"a":2,"b":1})"));
  EXPECT_NE(h(SyncItemKind::HostMeta, R"({"a":13})"), h(SyncItemKind::HostMeta, R"({"a":13.0})"));
  // The kind's text prefix keeps documents of different kinds apart.
  EXPECT_EQ(h(SyncItemKind::SshConfig, R"({"text": "x"})"), tv::sha256_hex("t:x"));
  EXPECT_EQ(h(SyncItemKind::KnownHosts, R"({})"), tv::sha256_hex("h:"));
}

}  // namespace
