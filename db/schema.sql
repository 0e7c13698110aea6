-- Varnelo database schema: states ("Estado") and customers ("Cliente").
-- Safe to load again and again: existing tables are left as they are.

set client_min_messages = warning;

create table if not exists "Estado" (
  est_cod integer not null,
  est_nom varchar(30) not null,
  est_sgl varchar(2) not null,
  constraint "Estado_pkey" primary key (est_cod)
);

create table if not exists "Cliente" (
  cli_cod integer not null,
  cli_nom varchar(100),
  cli_lgd varchar(80),
  cli_num varchar(10),
  cli_bai varchar(60),
  cli_mun varchar(80),
  cli_cep varchar(9),
  est_cod integer,
  constraint "Cliente_pkey" primary key (cli_cod),
  constraint "Cliente_est_cod_fkey" foreign key (est_cod) references "Estado" (est_cod)
);

-- Customers of the same name, case and accents ignored, are looked for
-- before a new name is saved: this index finds them in one read whatever the
-- table's size. The expression is exactly the one the program compares.
create index if not exists "Cliente_nome_dobrado" on "Cliente"
  (lower(translate(cli_nom, 'ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ', 'AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy')));
