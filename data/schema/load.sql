-- The staging file of the workbook import: tables of the working register's
-- names in an older layout (objects are keyed here by the object number of the
-- input workbook, a text), and the stored queries the merge reads. Values
-- arrive by position; the columns convert numeric text as the workbook gives it.

PRAGMA user_version = 1;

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
  date_registration   TEXT,
  date_begin          TEXT,
  date_end            TEXT,
  id_form_of_activity INTEGER,
  id_type             TEXT CHECK (length(id_type) <= 150),
  R_class_mr          INTEGER,
  obj_count           INTEGER,
  soc                 INTEGER,
  category            TEXT CHECK (length(category) <= 50)
);
CREATE INDEX s_data_subject_inn ON data_subject (INN);
CREATE INDEX s_data_subject_id ON data_subject (id_subject);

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
  id            TEXT CHECK (length(id) <= 255),
  inn           TEXT CHECK (length(inn) <= 50),
  vd            INTEGER,
  soc           INTEGER
);
CREATE INDEX s_data_object_id ON data_object (id);
CREATE INDEX s_data_object_inn ON data_object (inn);
CREATE INDEX s_data_object_id_object ON data_object (id_object);

CREATE TABLE dict_join (
  id_ved_class INTEGER,
  id_object    INTEGER,
  id_type_law  INTEGER,
  id_vd        INTEGER,
  id           TEXT CHECK (length(id) <= 255)
);
CREATE INDEX s_dict_join_id ON dict_join (id, id_ved_class);
CREATE INDEX s_dict_join_object ON dict_join (id_object);

CREATE TABLE data_statistic_voilations (
  id                   TEXT CHECK (length(id) <= 255),
  id_article_of_law    INTEGER,
  id_ved_class         INTEGER,
  id_type_law          INTEGER,
  number_of_voilations INTEGER,
  chk                  INTEGER,
  id_vd                INTEGER
);
CREATE INDEX s_dsv_id ON data_statistic_voilations (id, id_ved_class);

CREATE TABLE data_last_inspection (
  id                    TEXT CHECK (length(id) <= 255),
  date_last_inspection  TEXT,
  number_of_inspections INTEGER,
  id_vd                 INTEGER
);
CREATE INDEX s_dli_id ON data_last_inspection (id);

CREATE TABLE data_inpection_statistics (
  id                           TEXT CHECK (length(id) <= 255),
  number_of_labtext            INTEGER,
  number_of_labtest_violations INTEGER,
  id_vd                        INTEGER
);
CREATE INDEX s_dis_id ON data_inpection_statistics (id);

CREATE TABLE Data_Object_population (
  id                  TEXT CHECK (length(id) <= 255),
  P_work              INTEGER,
  P_customers_service INTEGER,
  P_customers_product INTEGER,
  P_customers_food    INTEGER,
  "Р_air"             INTEGER,
  P_water             INTEGER,
  P_soil              INTEGER,
  id_vd               INTEGER
);
CREATE INDEX s_dop_id ON Data_Object_population (id);

CREATE TABLE Data_customers_service (
  id        TEXT CHECK (length(id) <= 255),
  Type_name TEXT CHECK (length(Type_name) <= 50),
  V         INTEGER,
  T         REAL,
  t2        INTEGER,
  id_vd     INTEGER
);
CREATE INDEX s_dcs_id ON Data_customers_service (id);

CREATE TABLE Data_Object_work (
  id              TEXT CHECK (length(id) <= 255),
  N               INTEGER,
  Population_name TEXT CHECK (length(Population_name) <= 50),
  t1              REAL,
  t2              INTEGER,
  id_vd           INTEGER
);
CREATE INDEX s_dow_id ON Data_Object_work (id);

CREATE TABLE Data_customers_product (
  id    TEXT CHECK (length(id) <= 255),
  V     REAL,
  C     REAL,
  id_vd INTEGER
);
CREATE INDEX s_dcp_id ON Data_customers_product (id);

CREATE TABLE Data_customers_food (
  id    TEXT CHECK (length(id) <= 255),
  V     INTEGER,
  M     REAL,
  id_vd INTEGER
);
CREATE INDEX s_dcf_id ON Data_customers_food (id);

CREATE TABLE Data_population_air (
  id        TEXT CHECK (length(id) <= 255),
  Type_name TEXT CHECK (length(Type_name) <= 50),
  r         INTEGER,
  p         REAL,
  klass     INTEGER,
  id_vd     INTEGER
);
CREATE INDEX s_dpa_id ON Data_population_air (id);

CREATE TABLE Data_population_soil (
  id        TEXT CHECK (length(id) <= 255),
  Type_name TEXT CHECK (length(Type_name) <= 50),
  r         INTEGER,
  p         REAL,
  id_vd     INTEGER
);
CREATE INDEX s_dps_id ON Data_population_soil (id);

-- Stored queries read by the merge.

-- Each staged subject with the number of its staged objects (by INN).
CREATE VIEW obj_count AS
  SELECT s.id_subject, s.INN AS inn, s.name, s.OKVED, s.adr_MO, s.adr_index, s.adr_street,
         s.adr_building, s.OGRN, s.date_registration, s.date_begin, s.date_end,
         s.id_form_of_activity, s.id_type,
         (SELECT count(*) FROM data_object o WHERE o.inn = s.INN) AS Objects_count,
         s.category
  FROM data_subject s;

-- Each staged object with the staged subject whose INN it names.
CREATE VIEW q_data_object AS
  SELECT s.id_subject, o.id_object, o.id, o.name, o.OKVED_object, o.OKATO, o.adr_index,
         o.adr_MO, o.adr_street, o.adr_building, o.code_ter, o.vd, o.soc
  FROM data_object o INNER JOIN data_subject s ON s.INN = o.inn;

CREATE VIEW q_dict_join AS
  SELECT j.id_ved_class, j.id_object, j.id_type_law, j.id_vd, j.id FROM dict_join j;

-- Each staged violation row with the staged link of the same object number
-- and activity type. The workbook import stages each row with its link's
-- number, so that two links of one object to the same activity type (the
-- code typed under both laws) each get their own rows once; a row staged
-- with link 0 goes with every such link.
CREATE VIEW q_data_statistic_voilations AS
  SELECT j.id_object, v.id_article_of_law, v.id_ved_class, v.id_type_law,
         v.number_of_voilations, v.chk, j.id_vd
  FROM data_statistic_voilations v
  INNER JOIN dict_join j ON j.id = v.id AND j.id_ved_class = v.id_ved_class
                        AND (v.id_vd = 0 OR v.id_vd = j.id_vd);

CREATE VIEW q_data_last_inspection AS
  SELECT o.id_object, l.date_last_inspection, l.number_of_inspections
  FROM data_last_inspection l INNER JOIN data_object o ON o.id = l.id;

CREATE VIEW q_data_inpection_statistics AS
  SELECT o.id_object, l.number_of_labtext, l.number_of_labtest_violations
  FROM data_inpection_statistics l INNER JOIN data_object o ON o.id = l.id;

CREATE VIEW q_Data_Object_population AS
  SELECT o.id_object, p.P_work, p.P_customers_service, p.P_customers_product,
         p.P_customers_food, p."Р_air", p.P_water, p.P_soil
  FROM Data_Object_population p INNER JOIN data_object o ON o.id = p.id;
