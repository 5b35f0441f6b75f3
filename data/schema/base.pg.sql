-- The working register on a PostgreSQL server: the tables, columns, column
-- order, stored queries (views) and indexes of base.sql, in the server's types.
-- Yes/No columns are BOOLEAN, dates DATE, floats DOUBLE PRECISION, OKATO and
-- district codes BIGINT; a text of limited size is VARCHAR(N), so a value that
-- does not fit is rejected. Names are unquoted (the server keeps them in lower
-- case, as every statement of the programs spells them unquoted), except the
-- air column "Р_air" with its Cyrillic letter. Keys are allocated by the
-- programs (maximum + 1); only the calculator tables number their rows
-- themselves. A test keeps this file equal to base.sql on a live server.
-- The two result tables whose rows the ranks and the planning change in
-- place (risk_each_obj, risk_obj) leave half of each page free, so that the
-- server rewrites a changed row on its own page without touching the
-- indexes (a run changes every row).

-- The schema version (the SQLite register keeps it in PRAGMA user_version):
-- one row. Not one of the register's tables: copies and comparisons skip it.
CREATE TABLE register_version (
  version INTEGER NOT NULL CHECK (version > 0)
);
INSERT INTO register_version (version) VALUES (3);

-- Identifiers handed out and not yet seen in their tables, one row per key
-- (the maximum query that allocates it): programs adding rows at once get
-- distinct identifiers, each the greatest of the table's and the handed-out
-- ones + 1. Not one of the register's tables either.
CREATE TABLE register_ids (
  key_name VARCHAR(200) PRIMARY KEY,
  last_id  BIGINT NOT NULL
);

-- Who holds the register's run lock (an advisory lock of the server, held
-- by a session of its own): one row, written by that session (its
-- pg_backend_pid() in `session`). A row whose session no longer holds the
-- lock was left by a program that ended without freeing it. Not one of the
-- register's tables either.
CREATE TABLE register_run_lock (
  session INTEGER PRIMARY KEY,
  program TEXT,
  host    TEXT,
  process BIGINT,
  since   TIMESTAMPTZ,
  run     TEXT
);

CREATE TABLE data_subject (
  id_subject          INTEGER,
  INN                 VARCHAR(50),
  name                VARCHAR(255),
  OKVED               VARCHAR(150),
  adr_MO              VARCHAR(150),
  adr_index           VARCHAR(150),
  adr_street          VARCHAR(150),
  adr_building        VARCHAR(150),
  OGRN                VARCHAR(50),
  date_registration   DATE,
  date_begin          DATE,
  date_end            DATE,
  id_form_of_activity INTEGER,
  id_type             VARCHAR(150),
  R_class_mr          INTEGER,
  obj_count           INTEGER,
  soc                 BOOLEAN,
  category            VARCHAR(50),
  year                INTEGER,
  R_class_806         INTEGER
);
CREATE UNIQUE INDEX data_subject_id ON data_subject (id_subject);
CREATE INDEX data_subject_inn ON data_subject (INN);

CREATE TABLE data_object (
  id_object     INTEGER,
  id_subject    INTEGER,
  OKVED_object  VARCHAR(50),
  name          VARCHAR(255),
  OKATO         BIGINT,
  adr_index     VARCHAR(150),
  adr_MO        VARCHAR(150),
  adr_street    VARCHAR(150),
  adr_building  VARCHAR(150),
  code_ter      INTEGER,
  vd            BOOLEAN,
  soc           BOOLEAN
);
CREATE UNIQUE INDEX data_object_id ON data_object (id_object);
CREATE INDEX data_object_subject ON data_object (id_subject, vd);
CREATE INDEX data_object_okato ON data_object (OKATO);
-- Serves the duplicates list: groups of objects equal in these eight
-- columns, and the objects of each group.
CREATE INDEX data_object_duplicates ON data_object (id_subject, OKVED_object, name, adr_index, adr_MO, adr_street,
  adr_building, code_ter);

CREATE TABLE dict_join (
  id_ved_class INTEGER,
  id_object    INTEGER,
  id_type_law  INTEGER,
  id_vd        INTEGER
);
CREATE UNIQUE INDEX dict_join_vd ON dict_join (id_vd);
CREATE INDEX dict_join_object ON dict_join (id_object, id_ved_class);
CREATE INDEX dict_join_class ON dict_join (id_ved_class);

CREATE TABLE data_statistic_voilations (
  id_object            INTEGER,
  id_article_of_law    INTEGER,
  id_ved_class         INTEGER,
  id_type_law          INTEGER,
  number_of_voilations INTEGER,
  chk                  BOOLEAN,
  id_vd                INTEGER
);
CREATE INDEX dsv_vd ON data_statistic_voilations (id_vd, id_article_of_law);
CREATE INDEX dsv_object ON data_statistic_voilations (id_object);

CREATE TABLE Data_Object_population (
  Id_Object           INTEGER,
  P_work              INTEGER,
  P_customers_service INTEGER,
  P_customers_product INTEGER,
  P_customers_food    INTEGER,
  "Р_air"             INTEGER,
  P_water             INTEGER,
  P_soil              INTEGER,
  id_vd               INTEGER
);
CREATE INDEX dop_object ON Data_Object_population (Id_Object, id_vd);
CREATE INDEX dop_vd ON Data_Object_population (id_vd);

CREATE TABLE data_last_inspection (
  id_object             INTEGER,
  date_last_inspection  DATE,
  number_of_inspections INTEGER,
  id_vd                 INTEGER
);
CREATE INDEX dli_object ON data_last_inspection (id_object, id_vd);
CREATE INDEX dli_vd ON data_last_inspection (id_vd);

CREATE TABLE data_inpection_statistics (
  id_object                    INTEGER,
  number_of_labtext            INTEGER,
  number_of_labtest_violations INTEGER,
  id_vd                        INTEGER
);
CREATE INDEX dis_object ON data_inpection_statistics (id_object, id_vd);
CREATE INDEX dis_vd ON data_inpection_statistics (id_vd);

CREATE TABLE data_license (
  id_object       INTEGER,
  date_license    DATE,
  number_license  VARCHAR(100),
  comment_license VARCHAR(255),
  id_vd           INTEGER
);
CREATE INDEX dl_object ON data_license (id_object, id_vd);

CREATE TABLE data_ruling (
  id_object      INTEGER,
  date_ruling    DATE,
  number_ruling  VARCHAR(100),
  comment_ruling VARCHAR(255),
  id_vd          INTEGER
);
CREATE INDEX dr_object ON data_ruling (id_object, id_vd);

-- Calculator rows behind the population figures.
CREATE TABLE Data_Object_work (
  id              INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  N               INTEGER,
  Population_name VARCHAR(50),
  t1              DOUBLE PRECISION,
  t2              INTEGER,
  id_vd           INTEGER,
  id_object       INTEGER
);
CREATE INDEX dow_object ON Data_Object_work (id_object, id_vd);
CREATE INDEX dow_vd ON Data_Object_work (id_vd);

CREATE TABLE Data_customers_service (
  id        INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  Type_name VARCHAR(50),
  V         INTEGER,
  T         DOUBLE PRECISION,
  t2        INTEGER,
  id_vd     INTEGER,
  id_object INTEGER
);
CREATE INDEX dcs_object ON Data_customers_service (id_object, id_vd);
CREATE INDEX dcs_vd ON Data_customers_service (id_vd);

CREATE TABLE Data_population_air (
  id        INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  Type_name VARCHAR(50),
  r         INTEGER,
  p         DOUBLE PRECISION,
  klass     INTEGER,
  id_vd     INTEGER,
  id_object INTEGER
);
CREATE INDEX dpa_object ON Data_population_air (id_object, id_vd);
CREATE INDEX dpa_vd ON Data_population_air (id_vd);

CREATE TABLE Data_population_soil (
  id        INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  Type_name VARCHAR(50),
  r         INTEGER,
  p         DOUBLE PRECISION,
  id_vd     INTEGER,
  id_object INTEGER
);
CREATE INDEX dps_object ON Data_population_soil (id_object, id_vd);
CREATE INDEX dps_vd ON Data_population_soil (id_vd);

CREATE TABLE Data_customers_product (
  id        INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  V         DOUBLE PRECISION,
  C         DOUBLE PRECISION,
  id_vd     INTEGER,
  id_object INTEGER
);
CREATE INDEX dcp_object ON Data_customers_product (id_object, id_vd);

CREATE TABLE Data_customers_food (
  id        INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  V         INTEGER,
  M         DOUBLE PRECISION,
  id_vd     INTEGER,
  id_object INTEGER
);
CREATE INDEX dcf_object ON Data_customers_food (id_object, id_vd);

-- Reference tables.
CREATE TABLE dict_ved_class (
  id_ved_class INTEGER,
  parent       INTEGER,
  name         VARCHAR(255),
  id_type_law  INTEGER,
  work         INTEGER,
  cust         INTEGER,
  pop          INTEGER,
  child        INTEGER,
  zpp          INTEGER,
  epid         INTEGER,
  norm         DOUBLE PRECISION,
  path         TEXT,
  P            DOUBLE PRECISION,
  U            DOUBLE PRECISION
);
CREATE UNIQUE INDEX dict_ved_class_id ON dict_ved_class (id_ved_class);
CREATE INDEX dict_ved_class_parent ON dict_ved_class (parent);

CREATE TABLE dict_type_law (
  id_type_law INTEGER,
  Short_name  TEXT
);
CREATE UNIQUE INDEX dict_type_law_id ON dict_type_law (id_type_law);

CREATE TABLE dict_article_of_law (
  id_article_of_law INTEGER,
  parent            INTEGER,
  short_name        VARCHAR(50),
  full_name         TEXT,
  id_type_law       INTEGER,
  cust_food         BOOLEAN,
  cust_product      BOOLEAN,
  cust_service      BOOLEAN,
  work              BOOLEAN,
  pop_water         BOOLEAN,
  pop_soil          BOOLEAN,
  pop_air           BOOLEAN,
  cust              BOOLEAN,
  pop               BOOLEAN
);
CREATE UNIQUE INDEX dict_article_of_law_id ON dict_article_of_law (id_article_of_law);
CREATE INDEX dict_article_of_law_law ON dict_article_of_law (id_type_law);

CREATE TABLE Health_demage (
  id_article_of_law INTEGER,
  id_ved_class      INTEGER,
  child             DOUBLE PRECISION,
  grown             DOUBLE PRECISION,
  "all"             DOUBLE PRECISION
);
CREATE INDEX health_demage_key ON Health_demage (id_ved_class, id_article_of_law);

CREATE TABLE Frequencies (
  id_article_of_law INTEGER,
  id_ved_class      INTEGER,
  val               DOUBLE PRECISION
);
CREATE INDEX frequencies_key ON Frequencies (id_ved_class, id_article_of_law);

CREATE TABLE dict_vd_pop (
  id_ved_class INTEGER,
  work         INTEGER,
  service      INTEGER,
  food         INTEGER,
  prod         INTEGER,
  air          INTEGER,
  water        INTEGER,
  soil         INTEGER
);
CREATE INDEX dict_vd_pop_class ON dict_vd_pop (id_ved_class);

CREATE TABLE dict_work (
  id_ved_class INTEGER,
  R1 DOUBLE PRECISION, R2 DOUBLE PRECISION, R3 DOUBLE PRECISION, R4 DOUBLE PRECISION, R5 DOUBLE PRECISION,
  q1 DOUBLE PRECISION, q2 DOUBLE PRECISION, q3 DOUBLE PRECISION, q4 DOUBLE PRECISION, q5 DOUBLE PRECISION
);
CREATE INDEX dict_work_class ON dict_work (id_ved_class);

CREATE TABLE dict_okved (
  id_okved  INTEGER,
  id_parent INTEGER,
  name      TEXT,
  OKVED     VARCHAR(50)
);
CREATE INDEX dict_okved_id ON dict_okved (id_okved);
CREATE INDEX dict_okved_code ON dict_okved (OKVED);

-- District codes are 10-digit OKATO codes: 64-bit integers, so that every
-- region's codes fit.
CREATE TABLE dict_okato (
  dist_code BIGINT,
  dist_name VARCHAR(100),
  OKTMO     TEXT
);
CREATE UNIQUE INDEX dict_okato_code ON dict_okato (dist_code);

CREATE TABLE dict_ter (
  id_ter INTEGER,
  name   VARCHAR(150),
  code   INTEGER
);
CREATE INDEX dict_ter_code ON dict_ter (code);

CREATE TABLE dict_type (
  id_type INTEGER,
  name    VARCHAR(50)
);
CREATE UNIQUE INDEX dict_type_id ON dict_type (id_type);

CREATE TABLE Scale (
  name   TEXT,
  border DOUBLE PRECISION
);

CREATE TABLE Power (
  work  DOUBLE PRECISION,
  cust  DOUBLE PRECISION,
  pop   DOUBLE PRECISION,
  child DOUBLE PRECISION,
  zpp   DOUBLE PRECISION,
  epid  DOUBLE PRECISION
);

-- Results of the risk runs (written by position).
CREATE TABLE risk_each_obj (
  id_subject   INTEGER,
  id_object    INTEGER,
  id_ved_class INTEGER,
  R            DOUBLE PRECISION,
  R_class      INTEGER,
  L            DOUBLE PRECISION,
  S            DOUBLE PRECISION,
  Rang         INTEGER,
  plan         INTEGER,
  work_h       DOUBLE PRECISION,
  cust_h       DOUBLE PRECISION,
  pop_h        DOUBLE PRECISION,
  child_h      DOUBLE PRECISION,
  zpp_h        DOUBLE PRECISION,
  epid_h       DOUBLE PRECISION,
  Rw           DOUBLE PRECISION,
  Rs           DOUBLE PRECISION,
  Rp           DOUBLE PRECISION,
  Rf           DOUBLE PRECISION,
  Rair         DOUBLE PRECISION,
  Rsoil        DOUBLE PRECISION,
  Rwater       DOUBLE PRECISION
) WITH (fillfactor = 50);
CREATE INDEX reo_subject ON risk_each_obj (id_subject);
CREATE INDEX reo_object ON risk_each_obj (id_object, id_ved_class);

CREATE TABLE risk_obj (
  id_subject   INTEGER,
  id_ved_class INTEGER,
  R            DOUBLE PRECISION,
  R_class      INTEGER,
  L            DOUBLE PRECISION,
  S            DOUBLE PRECISION,
  Rang         INTEGER,
  Rw           DOUBLE PRECISION,
  Rs           DOUBLE PRECISION,
  Rp           DOUBLE PRECISION,
  Rf           DOUBLE PRECISION,
  Rair         DOUBLE PRECISION,
  Rsoil        DOUBLE PRECISION,
  Rwater       DOUBLE PRECISION
) WITH (fillfactor = 50);
CREATE INDEX ro_subject ON risk_obj (id_subject, id_ved_class);

CREATE TABLE risk_806 (
  id_subject   INTEGER,
  id_object    INTEGER,
  id_ved_class INTEGER,
  P            DOUBLE PRECISION,
  U            DOUBLE PRECISION,
  M            DOUBLE PRECISION,
  K            INTEGER,
  L            INTEGER,
  R            DOUBLE PRECISION,
  R_class      INTEGER
);
CREATE INDEX r806_subject ON risk_806 (id_subject);
CREATE INDEX r806_object ON risk_806 (id_object, id_ved_class);

CREATE TABLE risk_vd (
  id_subject   INTEGER,
  id_ved_class INTEGER,
  R            DOUBLE PRECISION,
  R_class      INTEGER,
  L            DOUBLE PRECISION,
  S            DOUBLE PRECISION,
  rang         INTEGER
);
CREATE INDEX rvd_subject ON risk_vd (id_subject, id_ved_class);

-- Stored queries.

-- Each subject's largest activity-type risk.
CREATE VIEW Query2 AS
  SELECT id_subject, max(R) AS mr FROM risk_obj GROUP BY id_subject;

-- Numbered calculator rows of each real object (the object's own rows,
-- id_vd = 0), so that the n-th rows of its calculator tables stand side by side.
CREATE VIEW fff AS
  SELECT row_number() OVER (PARTITION BY id_object ORDER BY id) AS num, id_object, V, M
  FROM Data_customers_food WHERE id_vd = 0;
CREATE VIEW fff1 AS
  SELECT row_number() OVER (PARTITION BY id_object ORDER BY id) AS num, id_object, V, C
  FROM Data_customers_product WHERE id_vd = 0;
CREATE VIEW fff2 AS
  SELECT row_number() OVER (PARTITION BY id_object ORDER BY id) AS num, id_object, V, T, t2 AS t22
  FROM Data_customers_service WHERE id_vd = 0;
CREATE VIEW fff3 AS
  SELECT row_number() OVER (PARTITION BY id_object ORDER BY id) AS num, id_object, N, t1, t2 AS t23
  FROM Data_Object_work WHERE id_vd = 0;
CREATE VIEW fff4 AS
  SELECT row_number() OVER (PARTITION BY id_object ORDER BY id) AS num, id_object, klass, r, p
  FROM Data_population_air WHERE id_vd = 0;
CREATE VIEW fff5 AS
  SELECT row_number() OVER (PARTITION BY id_object ORDER BY id) AS num, id_object, r, p
  FROM Data_population_soil WHERE id_vd = 0;

-- One row per real object and row number: every number that one of its
-- calculator tables has, and number 1 for an object with a population row.
CREATE VIEW yyy3 AS
  SELECT n.num, o.code_ter, o.id_object
  FROM data_object o
  INNER JOIN (
    SELECT num, id_object FROM fff
    UNION SELECT num, id_object FROM fff1
    UNION SELECT num, id_object FROM fff2
    UNION SELECT num, id_object FROM fff3
    UNION SELECT num, id_object FROM fff4
    UNION SELECT num, id_object FROM fff5
    UNION SELECT 1 AS num, Id_Object AS id_object FROM Data_Object_population WHERE id_vd = 0
  ) n ON n.id_object = o.id_object
  WHERE o.vd = false;

-- The register's history of changes (see base.sql). The triggers that write
-- it and its functions are made with it (data/History.cpp).
CREATE TABLE IF NOT EXISTS register_history (
  id         INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  at         TEXT,
  user_name  TEXT,
  computer   TEXT,
  program    TEXT,
  action     TEXT,
  kind       TEXT,
  table_name TEXT,
  row_key    TEXT,
  id_subject INTEGER,
  id_object  INTEGER,
  fields     TEXT
);
CREATE INDEX IF NOT EXISTS register_history_subject ON register_history (id_subject);
CREATE INDEX IF NOT EXISTS register_history_object ON register_history (id_object);
