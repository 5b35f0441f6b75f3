-- The staging tables of the workbook import on a PostgreSQL server: the
-- tables, columns, column order, stored queries (views) and indexes of
-- load.sql, in the server's types (OKATO BIGINT, floats DOUBLE PRECISION, a
-- text of limited size VARCHAR(N)). As in load.sql, dates and Yes/No columns
-- keep what the workbook gave (TEXT, INTEGER) until the merge reads them.
-- A test keeps this file equal to load.sql on a live server.

-- The schema version (PRAGMA user_version of a staging file): one row.
CREATE TABLE register_version (
  version INTEGER NOT NULL CHECK (version > 0)
);
INSERT INTO register_version (version) VALUES (1);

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
  date_registration   TEXT,
  date_begin          TEXT,
  date_end            TEXT,
  id_form_of_activity INTEGER,
  id_type             VARCHAR(150),
  R_class_mr          INTEGER,
  obj_count           INTEGER,
  soc                 INTEGER,
  category            VARCHAR(50)
);
CREATE INDEX s_data_subject_inn ON data_subject (INN);
CREATE INDEX s_data_subject_id ON data_subject (id_subject);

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
  id            VARCHAR(255),
  inn           VARCHAR(50),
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
  id           VARCHAR(255)
);
CREATE INDEX s_dict_join_id ON dict_join (id, id_ved_class);
CREATE INDEX s_dict_join_object ON dict_join (id_object);

CREATE TABLE data_statistic_voilations (
  id                   VARCHAR(255),
  id_article_of_law    INTEGER,
  id_ved_class         INTEGER,
  id_type_law          INTEGER,
  number_of_voilations INTEGER,
  chk                  INTEGER,
  id_vd                INTEGER
);
CREATE INDEX s_dsv_id ON data_statistic_voilations (id, id_ved_class);

CREATE TABLE data_last_inspection (
  id                    VARCHAR(255),
  date_last_inspection  TEXT,
  number_of_inspections INTEGER,
  id_vd                 INTEGER
);
CREATE INDEX s_dli_id ON data_last_inspection (id);

CREATE TABLE data_inpection_statistics (
  id                           VARCHAR(255),
  number_of_labtext            INTEGER,
  number_of_labtest_violations INTEGER,
  id_vd                        INTEGER
);
CREATE INDEX s_dis_id ON data_inpection_statistics (id);

CREATE TABLE Data_Object_population (
  id                  VARCHAR(255),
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
  id        VARCHAR(255),
  Type_name VARCHAR(50),
  V         INTEGER,
  T         DOUBLE PRECISION,
  t2        INTEGER,
  id_vd     INTEGER
);
CREATE INDEX s_dcs_id ON Data_customers_service (id);

CREATE TABLE Data_Object_work (
  id              VARCHAR(255),
  N               INTEGER,
  Population_name VARCHAR(50),
  t1              DOUBLE PRECISION,
  t2              INTEGER,
  id_vd           INTEGER
);
CREATE INDEX s_dow_id ON Data_Object_work (id);

CREATE TABLE Data_customers_product (
  id    VARCHAR(255),
  V     DOUBLE PRECISION,
  C     DOUBLE PRECISION,
  id_vd INTEGER
);
CREATE INDEX s_dcp_id ON Data_customers_product (id);

CREATE TABLE Data_customers_food (
  id    VARCHAR(255),
  V     INTEGER,
  M     DOUBLE PRECISION,
  id_vd INTEGER
);
CREATE INDEX s_dcf_id ON Data_customers_food (id);

CREATE TABLE Data_population_air (
  id        VARCHAR(255),
  Type_name VARCHAR(50),
  r         INTEGER,
  p         DOUBLE PRECISION,
  klass     INTEGER,
  id_vd     INTEGER
);
CREATE INDEX s_dpa_id ON Data_population_air (id);

CREATE TABLE Data_population_soil (
  id        VARCHAR(255),
  Type_name VARCHAR(50),
  r         INTEGER,
  p         DOUBLE PRECISION,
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
