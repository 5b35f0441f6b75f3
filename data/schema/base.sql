-- The working register. Tables, columns and their physical order are fixed:
-- several statements insert by position. Text sizes are enforced, so a value
-- that does not fit is rejected. Yes/No columns hold 0/1; dates hold ISO text
-- (YYYY-MM-DD). Keys are allocated by the programs (maximum + 1); only the
-- calculator tables number their rows themselves.

PRAGMA user_version = 3;

CREATE TABLE data_subject (
  id_subject          INTEGER,
  INN                 TEXT CHECK (length(INN) <= 50),
  name                TEXT CHECK (length(name) <= 255),
  OKVED               TEXT CHECK (length(OKVED) <= 150),
  adr_MO              TEXT CHECK (length(adr_MO) <= 150),
  adr_index           TEXT CHECK (length(adr_index) <= 150),
  adr_street          TEXT CHECK (length(adr_street) <= 150),
  adr_building        TEXT CHECK (length(adr_building) <= 150),
  OGRN                TEXT CHECK (length(OGRN) <= 50),
  date_registration   TEXT CHECK (date_registration IS NULL OR date(date_registration) IS date_registration),
  date_begin          TEXT CHECK (date_begin IS NULL OR date(date_begin) IS date_begin),
  date_end            TEXT CHECK (date_end IS NULL OR date(date_end) IS date_end),
  id_form_of_activity INTEGER,
  id_type             TEXT CHECK (length(id_type) <= 150),
  R_class_mr          INTEGER,
  obj_count           INTEGER,
  soc                 INTEGER CHECK (soc IN (0, 1)),
  category            TEXT CHECK (length(category) <= 50),
  year                INTEGER,
  R_class_806         INTEGER
) STRICT;
CREATE UNIQUE INDEX data_subject_id ON data_subject (id_subject);
CREATE INDEX data_subject_inn ON data_subject (INN);

CREATE TABLE data_object (
  id_object     INTEGER,
  id_subject    INTEGER,
  OKVED_object  TEXT CHECK (length(OKVED_object) <= 50),
  name          TEXT CHECK (length(name) <= 255),
  OKATO         INTEGER,
  adr_index     TEXT CHECK (length(adr_index) <= 150),
  adr_MO        TEXT CHECK (length(adr_MO) <= 150),
  adr_street    TEXT CHECK (length(adr_street) <= 150),
  adr_building  TEXT CHECK (length(adr_building) <= 150),
  code_ter      INTEGER,
  vd            INTEGER CHECK (vd IN (0, 1)),
  soc           INTEGER CHECK (soc IN (0, 1))
) STRICT;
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
) STRICT;
CREATE UNIQUE INDEX dict_join_vd ON dict_join (id_vd);
CREATE INDEX dict_join_object ON dict_join (id_object, id_ved_class);
CREATE INDEX dict_join_class ON dict_join (id_ved_class);

CREATE TABLE data_statistic_voilations (
  id_object            INTEGER,
  id_article_of_law    INTEGER,
  id_ved_class         INTEGER,
  id_type_law          INTEGER,
  number_of_voilations INTEGER,
  chk                  INTEGER CHECK (chk IN (0, 1)),
  id_vd                INTEGER
) STRICT;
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
) STRICT;
CREATE INDEX dop_object ON Data_Object_population (Id_Object, id_vd);
CREATE INDEX dop_vd ON Data_Object_population (id_vd);

CREATE TABLE data_last_inspection (
  id_object             INTEGER,
  date_last_inspection  TEXT CHECK (date_last_inspection IS NULL OR date(date_last_inspection) IS date_last_inspection),
  number_of_inspections INTEGER,
  id_vd                 INTEGER
) STRICT;
CREATE INDEX dli_object ON data_last_inspection (id_object, id_vd);
CREATE INDEX dli_vd ON data_last_inspection (id_vd);

CREATE TABLE data_inpection_statistics (
  id_object                    INTEGER,
  number_of_labtext            INTEGER,
  number_of_labtest_violations INTEGER,
  id_vd                        INTEGER
) STRICT;
CREATE INDEX dis_object ON data_inpection_statistics (id_object, id_vd);
CREATE INDEX dis_vd ON data_inpection_statistics (id_vd);

CREATE TABLE data_license (
  id_object       INTEGER,
  date_license    TEXT CHECK (date_license IS NULL OR date(date_license) IS date_license),
  number_license  TEXT CHECK (length(number_license) <= 100),
  comment_license TEXT CHECK (length(comment_license) <= 255),
  id_vd           INTEGER
) STRICT;
CREATE INDEX dl_object ON data_license (id_object, id_vd);

CREATE TABLE data_ruling (
  id_object      INTEGER,
  date_ruling    TEXT CHECK (date_ruling IS NULL OR date(date_ruling) IS date_ruling),
  number_ruling  TEXT CHECK (length(number_ruling) <= 100),
  comment_ruling TEXT CHECK (length(comment_ruling) <= 255),
  id_vd          INTEGER
) STRICT;
CREATE INDEX dr_object ON data_ruling (id_object, id_vd);

-- Calculator rows behind the population figures.
CREATE TABLE Data_Object_work (
  id              INTEGER PRIMARY KEY AUTOINCREMENT,
  N               INTEGER,
  Population_name TEXT CHECK (length(Population_name) <= 50),
  t1              REAL,
  t2              INTEGER,
  id_vd           INTEGER,
  id_object       INTEGER
) STRICT;
CREATE INDEX dow_object ON Data_Object_work (id_object, id_vd);
CREATE INDEX dow_vd ON Data_Object_work (id_vd);

CREATE TABLE Data_customers_service (
  id        INTEGER PRIMARY KEY AUTOINCREMENT,
  Type_name TEXT CHECK (length(Type_name) <= 50),
  V         INTEGER,
  T         REAL,
  t2        INTEGER,
  id_vd     INTEGER,
  id_object INTEGER
) STRICT;
CREATE INDEX dcs_object ON Data_customers_service (id_object, id_vd);
CREATE INDEX dcs_vd ON Data_customers_service (id_vd);

CREATE TABLE Data_population_air (
  id        INTEGER PRIMARY KEY AUTOINCREMENT,
  Type_name TEXT CHECK (length(Type_name) <= 50),
  r         INTEGER,
  p         REAL,
  klass     INTEGER,
  id_vd     INTEGER,
  id_object INTEGER
) STRICT;
CREATE INDEX dpa_object ON Data_population_air (id_object, id_vd);
CREATE INDEX dpa_vd ON Data_population_air (id_vd);

CREATE TABLE Data_population_soil (
  id        INTEGER PRIMARY KEY AUTOINCREMENT,
  Type_name TEXT CHECK (length(Type_name) <= 50),
  r         INTEGER,
  p         REAL,
  id_vd     INTEGER,
  id_object INTEGER
) STRICT;
CREATE INDEX dps_object ON Data_population_soil (id_object, id_vd);
CREATE INDEX dps_vd ON Data_population_soil (id_vd);

CREATE TABLE Data_customers_product (
  id        INTEGER PRIMARY KEY AUTOINCREMENT,
  V         REAL,
  C         REAL,
  id_vd     INTEGER,
  id_object INTEGER
) STRICT;
CREATE INDEX dcp_object ON Data_customers_product (id_object, id_vd);

CREATE TABLE Data_customers_food (
  id        INTEGER PRIMARY KEY AUTOINCREMENT,
  V         INTEGER,
  M         REAL,
  id_vd     INTEGER,
  id_object INTEGER
) STRICT;
CREATE INDEX dcf_object ON Data_customers_food (id_object, id_vd);

-- Reference tables.
CREATE TABLE dict_ved_class (
  id_ved_class INTEGER,
  parent       INTEGER,
  name         TEXT CHECK (length(name) <= 255),
  id_type_law  INTEGER,
  work         INTEGER,
  cust         INTEGER,
  pop          INTEGER,
  child        INTEGER,
  zpp          INTEGER,
  epid         INTEGER,
  norm         REAL,
  path         TEXT,
  P            REAL,
  U            REAL
) STRICT;
CREATE UNIQUE INDEX dict_ved_class_id ON dict_ved_class (id_ved_class);
CREATE INDEX dict_ved_class_parent ON dict_ved_class (parent);

CREATE TABLE dict_type_law (
  id_type_law INTEGER,
  Short_name  TEXT
) STRICT;
CREATE UNIQUE INDEX dict_type_law_id ON dict_type_law (id_type_law);

CREATE TABLE dict_article_of_law (
  id_article_of_law INTEGER,
  parent            INTEGER,
  short_name        TEXT CHECK (length(short_name) <= 50),
  full_name         TEXT,
  id_type_law       INTEGER,
  cust_food         INTEGER CHECK (cust_food IN (0, 1)),
  cust_product      INTEGER CHECK (cust_product IN (0, 1)),
  cust_service      INTEGER CHECK (cust_service IN (0, 1)),
  work              INTEGER CHECK (work IN (0, 1)),
  pop_water         INTEGER CHECK (pop_water IN (0, 1)),
  pop_soil          INTEGER CHECK (pop_soil IN (0, 1)),
  pop_air           INTEGER CHECK (pop_air IN (0, 1)),
  cust              INTEGER CHECK (cust IN (0, 1)),
  pop               INTEGER CHECK (pop IN (0, 1))
) STRICT;
CREATE UNIQUE INDEX dict_article_of_law_id ON dict_article_of_law (id_article_of_law);
CREATE INDEX dict_article_of_law_law ON dict_article_of_law (id_type_law);

CREATE TABLE Health_demage (
  id_article_of_law INTEGER,
  id_ved_class      INTEGER,
  child             REAL,
  grown             REAL,
  "all"             REAL
) STRICT;
CREATE INDEX health_demage_key ON Health_demage (id_ved_class, id_article_of_law);

CREATE TABLE Frequencies (
  id_article_of_law INTEGER,
  id_ved_class      INTEGER,
  val               REAL
) STRICT;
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
) STRICT;
CREATE INDEX dict_vd_pop_class ON dict_vd_pop (id_ved_class);

CREATE TABLE dict_work (
  id_ved_class INTEGER,
  R1 REAL, R2 REAL, R3 REAL, R4 REAL, R5 REAL,
  q1 REAL, q2 REAL, q3 REAL, q4 REAL, q5 REAL
) STRICT;
CREATE INDEX dict_work_class ON dict_work (id_ved_class);

CREATE TABLE dict_okved (
  id_okved  INTEGER,
  id_parent INTEGER,
  name      TEXT,
  OKVED     TEXT CHECK (length(OKVED) <= 50)
) STRICT;
CREATE INDEX dict_okved_id ON dict_okved (id_okved);
CREATE INDEX dict_okved_code ON dict_okved (OKVED);

-- District codes are 10-digit OKATO codes: 64-bit integers, so that every
-- region's codes fit.
CREATE TABLE dict_okato (
  dist_code INTEGER,
  dist_name TEXT CHECK (length(dist_name) <= 100),
  OKTMO     TEXT
) STRICT;
CREATE UNIQUE INDEX dict_okato_code ON dict_okato (dist_code);

CREATE TABLE dict_ter (
  id_ter INTEGER,
  name   TEXT CHECK (length(name) <= 150),
  code   INTEGER
) STRICT;
CREATE INDEX dict_ter_code ON dict_ter (code);

CREATE TABLE dict_type (
  id_type INTEGER,
  name    TEXT CHECK (length(name) <= 50)
) STRICT;
CREATE UNIQUE INDEX dict_type_id ON dict_type (id_type);

CREATE TABLE Scale (
  name   TEXT,
  border REAL
) STRICT;

CREATE TABLE Power (
  work  REAL,
  cust  REAL,
  pop   REAL,
  child REAL,
  zpp   REAL,
  epid  REAL
) STRICT;

-- Results of the risk runs (written by position).
CREATE TABLE risk_each_obj (
  id_subject   INTEGER,
  id_object    INTEGER,
  id_ved_class INTEGER,
  R            REAL,
  R_class      INTEGER,
  L            REAL,
  S            REAL,
  Rang         INTEGER,
  plan         INTEGER,
  work_h       REAL,
  cust_h       REAL,
  pop_h        REAL,
  child_h      REAL,
  zpp_h        REAL,
  epid_h       REAL,
  Rw           REAL,
  Rs           REAL,
  Rp           REAL,
  Rf           REAL,
  Rair         REAL,
  Rsoil        REAL,
  Rwater       REAL
) STRICT;
CREATE INDEX reo_subject ON risk_each_obj (id_subject);
CREATE INDEX reo_object ON risk_each_obj (id_object, id_ved_class);

CREATE TABLE risk_obj (
  id_subject   INTEGER,
  id_ved_class INTEGER,
  R            REAL,
  R_class      INTEGER,
  L            REAL,
  S            REAL,
  Rang         INTEGER,
  Rw           REAL,
  Rs           REAL,
  Rp           REAL,
  Rf           REAL,
  Rair         REAL,
  Rsoil        REAL,
  Rwater       REAL
) STRICT;
CREATE INDEX ro_subject ON risk_obj (id_subject, id_ved_class);

CREATE TABLE risk_806 (
  id_subject   INTEGER,
  id_object    INTEGER,
  id_ved_class INTEGER,
  P            REAL,
  U            REAL,
  M            REAL,
  K            INTEGER,
  L            INTEGER,
  R            REAL,
  R_class      INTEGER
) STRICT;
CREATE INDEX r806_subject ON risk_806 (id_subject);
CREATE INDEX r806_object ON risk_806 (id_object, id_ved_class);

CREATE TABLE risk_vd (
  id_subject   INTEGER,
  id_ved_class INTEGER,
  R            REAL,
  R_class      INTEGER,
  L            REAL,
  S            REAL,
  rang         INTEGER
) STRICT;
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
  WHERE o.vd = 0;

-- The register's history of changes: one entry per row of the subjects,
-- objects, activity-type links, supervision and calculator tables that an
-- editor, an import, a merge, a clearing or a program added, changed or
-- deleted, and one per run and per subject whose classes a run changed,
-- written in the transaction of the change (data/History.h). `at` is the
-- time in UTC (YYYY-MM-DD HH:MM:SS.SSS), `kind` insert, update, delete, run,
-- trim or copy, `fields` a JSON object {"column": [before, after], ...}.
-- Entries are never changed; the register's owner removes old ones.
CREATE TABLE IF NOT EXISTS register_history (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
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
) STRICT;
CREATE INDEX IF NOT EXISTS register_history_subject ON register_history (id_subject);
CREATE INDEX IF NOT EXISTS register_history_object ON register_history (id_object);
