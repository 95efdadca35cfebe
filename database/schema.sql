-- The core database file: the three tables of the traffic database, empty.
-- The build turns this script into the file that the programs copy to the per-machine folder
-- on their first start; the programs themselves never alter or drop a table. They create only the
-- service's one-row vlm_dpassmark once the per-application history is on (database/VLMPassMarks.h),
-- and vlm_dtier when the service finds a file of version 1 (database/VLMTrafficSchema.h): each
-- version only adds tables, so a program that knows an older version still reads a newer file.
--
-- Every numeric column is declared INTEGER so that it has integer affinity: MAX, SUM and AVG
-- over the columns then work numerically, and a value written as a decimal text still compares
-- equal to the number. Keys are given by the writer (highest key + 1), never by the engine;
-- INTEGER PRIMARY KEY only makes the key the row id, which keeps "MAX(key)" a single lookup.

PRAGMA user_version = 2;

-- One row per adapter the service has ever registered.
CREATE TABLE vlm_dinterface (
  id_dinterface   INTEGER PRIMARY KEY NOT NULL,
  interface_index INTEGER NOT NULL DEFAULT 0,
  description     TEXT    NOT NULL DEFAULT '',
  status_install  TEXT    NOT NULL DEFAULT 'N',
  interface_name  TEXT    NOT NULL
);
-- The recorder looks an adapter up by name on every sample; one row per name.
CREATE UNIQUE INDEX vlm_dinterface_name ON vlm_dinterface(interface_name);
-- The monthly and yearly reports select an adapter by its interface index.
CREATE INDEX vlm_dinterface_index ON vlm_dinterface(interface_index);

-- One row per adapter and calendar month (local time).
CREATE TABLE vlm_dreport (
  id_dreport        INTEGER PRIMARY KEY NOT NULL,
  id_dinterface     INTEGER NOT NULL,
  report_year       INTEGER NOT NULL,
  report_month      INTEGER NOT NULL,
  rate_send_max     INTEGER NOT NULL DEFAULT 0,
  rate_receive_max  INTEGER NOT NULL DEFAULT 0,
  rate_send_avg     INTEGER NOT NULL DEFAULT 0,
  rate_receive_avg  INTEGER NOT NULL DEFAULT 0,
  bandwidth_send    INTEGER NOT NULL DEFAULT 0,
  bandwidth_receive INTEGER NOT NULL DEFAULT 0,
  bandwidth_total   INTEGER NOT NULL DEFAULT 0,
  count_send_avg    INTEGER NOT NULL DEFAULT 0,
  count_receive_avg INTEGER NOT NULL DEFAULT 0
);
-- The recorder finds the month's row of an adapter on every sample (and the per-adapter
-- yearly report groups by adapter and year), so this is the lookup key; one row per month.
CREATE UNIQUE INDEX vlm_dreport_interface_month
  ON vlm_dreport(id_dinterface, report_year, report_month);
-- The year list and the yearly and monthly reports select by year (and month).
CREATE INDEX vlm_dreport_year_month ON vlm_dreport(report_year, report_month);

-- The machine's processes when the service last started.
CREATE TABLE vlm_dprocesslist (
  id_dprocesslist INTEGER PRIMARY KEY NOT NULL,
  pid             INTEGER NOT NULL,
  process_name    TEXT    NOT NULL DEFAULT '',
  username        TEXT    NOT NULL DEFAULT ''
);
CREATE INDEX vlm_dprocesslist_pid ON vlm_dprocesslist(pid);

-- Version 2: the finer history. One row per adapter, tier and period: five minutes (tier 1,
-- starting at UTC multiples of 300 s), the local hour (2) and the local day (3). A period is keyed
-- by its start in UTC seconds, so a change of daylight saving time never merges two hours (the
-- repeated hour has two starts) and a 23- or 25-hour day is one row; utc_offset is the local
-- offset at that start, for display. Peaks are the highest one-second rate, bytes per second.
CREATE TABLE vlm_dtier (
  id_dinterface    INTEGER NOT NULL,
  tier             INTEGER NOT NULL,
  start_utc        INTEGER NOT NULL,
  utc_offset       INTEGER NOT NULL,
  bytes_receive    INTEGER NOT NULL DEFAULT 0,
  bytes_send       INTEGER NOT NULL DEFAULT 0,
  rate_receive_max INTEGER NOT NULL DEFAULT 0,
  rate_send_max    INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (id_dinterface, tier, start_utc)
) WITHOUT ROWID;
