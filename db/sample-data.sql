-- Varnelo sample data: the 27 Brazilian federative units (IBGE codes) and a few customers.
-- Safe to load again: rows that already exist are kept.
set client_encoding = 'UTF8';

insert into "Estado" (est_cod, est_nom, est_sgl) values
  (11, 'Rondônia', 'RO'),
  (12, 'Acre', 'AC'),
  (13, 'Amazonas', 'AM'),
  (14, 'Roraima', 'RR'),
  (15, 'Pará', 'PA'),
  (16, 'Amapá', 'AP'),
  (17, 'Tocantins', 'TO'),
  (21, 'Maranhão', 'MA'),
  (22, 'Piauí', 'PI'),
  (23, 'Ceará', 'CE'),
  (24, 'Rio Grande do Norte', 'RN'),
  (25, 'Paraíba', 'PB'),
  (26, 'Pernambuco', 'PE'),
  (27, 'Alagoas', 'AL'),
  (28, 'Sergipe', 'SE'),
  (29, 'Bahia', 'BA'),
  (31, 'Minas Gerais', 'MG'),
  (32, 'Espírito Santo', 'ES'),
  (33, 'Rio de Janeiro', 'RJ'),
  (35, 'São Paulo', 'SP'),
  (41, 'Paraná', 'PR'),
  (42, 'Santa Catarina', 'SC'),
  (43, 'Rio Grande do Sul', 'RS'),
  (50, 'Mato Grosso do Sul', 'MS'),
  (51, 'Mato Grosso', 'MT'),
  (52, 'Goiás', 'GO'),
  (53, 'Distrito Federal', 'DF')
on conflict do nothing;

insert into "Cliente" (cli_cod, cli_nom, cli_lgd, cli_num, cli_bai, cli_mun, cli_cep, est_cod) values
  (1, 'Ana Paula Ferreira', 'Avenida Paulista', '1578', 'Bela Vista', 'São Paulo', '01310-200', 35),
  (2, 'João Carlos Mendes', 'Rua da Bahia', '1148', 'Centro', 'Belo Horizonte', '30160-011', 31),
  (3, 'Mariana Souza Lima', 'Rua Voluntários da Pátria', '45', 'Botafogo', 'Rio de Janeiro', '22270-000', 33),
  (4, 'Francisco das Chagas Oliveira', 'Rua Barão do Rio Branco', '2100', 'Centro', 'Fortaleza', '60025-061', 23),
  (5, 'Luciana Martins Rocha', 'Avenida Sete de Setembro', '320', 'Centro', 'Curitiba', '80060-070', 41),
  (6, 'Rafael Teixeira Costa', 'Rua dos Andradas', '1001', 'Centro Histórico', 'Porto Alegre', '90020-007', 43),
  (7, 'Patrícia Albuquerque Nunes', 'Avenida Boa Viagem', '3500', 'Boa Viagem', 'Recife', '51020-000', 26),
  (8, 'Antônio Gonçalves Neto', 'Rua Chile', '12', 'Centro', 'Salvador', '40020-000', 29),
  (9, 'Beatriz Cardoso Ribeiro', 'SQS 308 Bloco C', '504', 'Asa Sul', 'Brasília', '70355-030', 53),
  (10, 'Comercial Amazônia Ltda.', 'Avenida Eduardo Ribeiro', '620', 'Centro', 'Manaus', '69010-001', 13),
  (11, 'Jorge Henrique Barbosa', 'Rua Felipe Schmidt', 's/n', 'Centro', 'Florianópolis', null, 42),
  (12, 'Helena Duarte', null, null, null, 'Goiânia', null, null)
on conflict do nothing;
