fk-effect color
